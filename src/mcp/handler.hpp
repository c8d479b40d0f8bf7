// What the MCP protocol layer serves: any handler that gives server
// information, lists tools and calls them. The layer knows nothing of
// Wynmere.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "json/json.hpp"

namespace wyn::mcp {

// A JSON-RPC error produced while handling a request.
struct ErrorData {
  int code = 0;
  std::string message;
  std::optional<Json> data;  // absent: no "data" member on the wire
};

// The outcome of tools/call: a CallToolResult object ({"content":[...],
// "isError":...}; the layer adds or removes "resultType" by version), or an
// error that is answered as the JSON-RPC error it is. Which failures a
// handler answers as isError results is the handler's choice.
using CallOutcome = Result<Json, ErrorData>;

class Handler {
 public:
  virtual ~Handler() = default;

  // The initialize answer's fields: {"capabilities":..., "instructions":...,
  // "protocolVersion":..., "serverInfo":...}; the layer sets protocolVersion.
  virtual Json server_info() const = 0;

  // The compact JSON text of the tools array, sorted by name. Shared and
  // never rebuilt, so listing costs no schema work.
  virtual std::shared_ptr<const std::string> tools_json() const = 0;

  // Runs one tool. `arguments` is absent when the request had none.
  virtual boost::asio::awaitable<CallOutcome> call_tool(std::string name,
                                                        std::optional<Json> arguments) = 0;
};

}  // namespace wyn::mcp
