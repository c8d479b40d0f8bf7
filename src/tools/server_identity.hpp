// Who the server says it is: the name and version announced at initialize
// and reported by the status tool.
#pragma once

#include <string_view>

namespace wyn::tools {

inline constexpr std::string_view kServerName = "wyn-mcp";
inline constexpr std::string_view kServerVersion = "0.1.0";

}  // namespace wyn::tools
