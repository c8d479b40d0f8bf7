// The ways a tool call ends: json_result for an answer, to_tool_error for a
// failure (-32603, with image-integrity data when the text carries one of
// the application's markers), and argument_error_result for arguments that
// do not fit the tool, the one failure a client sees as an isError result.
#pragma once

#include <string_view>

#include "json/json.hpp"
#include "mcp/handler.hpp"
#include "runtime/runtime.hpp"
#include "wyn/agent_error.hpp"

namespace wyn::tools {

// The failure of a tool that needs a live connection and finds none, worded
// for what the caller can do next: a project tool's, and wyn_setup_status's.
inline constexpr std::string_view kNotAttachedCallStatus =
    "not attached to WYN — the app may have been closed; call wyn_status";
inline constexpr std::string_view kNotAttachedRunSetup =
    "not attached to WYN — run wyn_setup or any project tool first";

// {"content":[{"text": <pretty JSON of answer>, "type":"text"}], "isError": false}
Json json_result(Json answer);

// {"content":[{"text": <the error's message>, "type":"text"}], "isError": true}
Json argument_error_result(const mcp::ErrorData& error);

mcp::ErrorData to_tool_error(const AgentError& e);
mcp::ErrorData to_tool_error(std::string_view plain_message);
mcp::ErrorData to_tool_error(const rt::JoinError& e);

}  // namespace wyn::tools
