#include "mcp/report.hpp"

#include <cstdio>

#include "base/format.hpp"

namespace wyn::mcp {

// One cause is indented; several are numbered from 0, the number right
// aligned in five columns.
std::string format_report(const ServiceError& error) {
  std::string out = format_text("Error: {}\n", error.text);
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) return out + format_text("    {}\n", error.causes.front());
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%5zu", i);
    out += format_text("{}: {}\n", number, error.causes[i]);
  }
  return out;
}

}  // namespace wyn::mcp
