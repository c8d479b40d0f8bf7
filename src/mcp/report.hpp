// A failure that ends the process, with its chain of causes, and the report
// the process writes for it on standard error.
//
//   format_report({"connection closed", {"broken pipe"}})
//   // "Error: connection closed\n\nCaused by:\n    broken pipe\n"
#pragma once

#include <string>
#include <vector>

namespace wyn::mcp {

struct ServiceError {
  std::string text;
  std::vector<std::string> causes;  // outermost first
};

// "Error: " and the text; with causes, an empty line, "Caused by:" and each
// cause on its own line: indented by four blanks when there is one, numbered
// from 0 (right-aligned in five columns, then ": ") when there are more.
std::string format_report(const ServiceError& error);

}  // namespace wyn::mcp
