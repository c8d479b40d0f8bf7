// The tool list and the road from a tools/call to the tool method.
#include "tools/tool_server.hpp"

namespace wyn::tools {
namespace {

constexpr const char* kToolNotFound = "tool not found";

}  // namespace

std::shared_ptr<const std::string> ToolServer::tools_json() const {
  static const auto listing = std::make_shared<const std::string>("[]");
  return listing;
}

Tool ToolServer::call_tool(std::string, std::optional<Json>) {
  co_return fail(mcp::ErrorData{-32602, kToolNotFound, std::nullopt});
}

}  // namespace wyn::tools
