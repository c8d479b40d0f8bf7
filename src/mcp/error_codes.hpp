// The JSON-RPC error codes this server answers with, for the protocol layer
// and the tool layer alike.
//
//   return ErrorData{kMethodNotFound, method, std::nullopt};
#pragma once

namespace wyn::mcp {

// JSON-RPC 2.0's own codes. There is no parse error: a line that is not JSON
// is ignored, never answered.
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
// Also what tools/call answers for a tool that does not exist.
inline constexpr int kInvalidParams = -32602;
// A tool that failed, or a request whose handling threw.
inline constexpr int kInternalError = -32603;

// MCP's: a request's _meta names a protocol version the server does not speak.
inline constexpr int kUnsupportedVersion = -32022;

}  // namespace wyn::mcp
