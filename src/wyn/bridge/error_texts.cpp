/*
 * Builds failure texts: joins two strings with one allocation, and names an errno value by its
 * system message.
 */
#include "wyn/bridge/error_texts.hpp"

#include <system_error>

namespace wyn::bridge {

std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace wyn::bridge
