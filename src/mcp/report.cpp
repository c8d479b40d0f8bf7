#include "mcp/report.hpp"

#include <cstdio>

namespace wyn::mcp {
namespace {

constexpr const char* kErrorPrefix = "Error: ";
constexpr const char* kCausedBy = "\nCaused by:\n";
constexpr const char* kSingleCauseIndent = "    ";

}  // namespace

std::string format_report(const ServiceError& error) {
  std::string out = kErrorPrefix + error.text + "\n";
  if (error.causes.empty()) return out;
  out += kCausedBy;
  if (error.causes.size() == 1) return out + kSingleCauseIndent + error.causes.front() + "\n";
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%5zu: ", i);
    out += number + error.causes[i] + "\n";
  }
  return out;
}

}  // namespace wyn::mcp
