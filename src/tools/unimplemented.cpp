// Tool bodies that this build does not carry yet. Each answers the same
// internal error, so a client sees a clear failure instead of a silent one.
#include "tools/tool_server.hpp"

namespace wyn::tools {
namespace {

constexpr const char* kNotImplemented = "not implemented in this build";

mcp::ErrorData not_implemented() { return mcp::ErrorData{-32603, kNotImplemented, std::nullopt}; }

}  // namespace

Tool ToolServer::wyn_setup(SetupParams) { co_return fail(not_implemented()); }

Tool ToolServer::wyn_setup_status(EmptyParams) { co_return fail(not_implemented()); }

}  // namespace wyn::tools
