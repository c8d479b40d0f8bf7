// Who the server says it is: the name and version announced at initialize
// and reported by the status tool.
#pragma once

#include <string_view>

namespace wyn::tools {

inline constexpr std::string_view kServerName = "wyn-mcp";
// Set by the build from the project version (CMakeLists.txt).
inline constexpr std::string_view kServerVersion = WYN_MCP_VERSION;

}  // namespace wyn::tools
