// format_text: a message from one template whose whole text stands where it
// is defined, so that a line seen in a log can be found in the code.
//
//   constexpr std::string_view kLaunchFailed = "dev launch failed ({}): {}";
//   format_text(kLaunchFailed, folder, reason);
//
// Each "{}" takes the next argument as it is; a brace in an argument is never
// read as a placeholder. There is no escape: the templates hold no "{}" of
// their own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace wyn {

std::string format_parts(std::string_view pattern, std::initializer_list<std::string_view> args);

// Named apart from std::format so that argument-dependent lookup never finds
// both.
template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  return format_parts(pattern, {std::string_view(args)...});
}

}  // namespace wyn
