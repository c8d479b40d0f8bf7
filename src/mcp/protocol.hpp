// The MCP rules of one connection, without threads or I/O: decoding client
// messages, the handshake, version negotiation, the per-request _meta checks,
// the answer to every request kind, shaping by protocol version and the wire
// form of answers. The server (server.hpp) drives these over a transport.
//
//   auto msg = decode_message(*json::read(line));
//   // until the handshake is done:
//   auto step = handshake_step(std::move(msg), handler);  // answer, serve or refuse
//   // then, for every request:
//   auto rules = check_request(req, negotiated);           // error or rules
//   auto next = dispatch(req, *rules, handler);            // Reply or ToolCallRequest
//   write(render_reply(req.id, reply));
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "json/json.hpp"
#include "mcp/handler.hpp"

namespace wyn::mcp {

// Oldest first; the last is the newest, which initialize never agrees.
inline constexpr std::array<std::string_view, 5> kSupportedVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kNewestVersion = "2026-07-28";
inline constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaCapabilitiesKey =
    "io.modelcontextprotocol/clientCapabilities";

bool is_supported_version(std::string_view version);
// The version agreed at initialize for the one the client asked for.
std::string negotiate_version(std::string_view requested);

struct Request {
  Json id;  // a string or an integer
  std::string method;
  Json params;  // an object, or null when absent
};
struct Notification {
  std::string method;
  Json params;
};
struct Response {};
// Valid JSON that is no client message. `id` repeats the message's id when it
// is readable, null otherwise.
struct Invalid {
  Json id;
};
using ClientMessage = std::variant<Request, Notification, Response, Invalid>;

ClientMessage decode_message(Json message);

// A successful answer, as a value or as compact JSON text spliced in
// unparsed (head, then the shared text, then tail), or an error.
struct RawResult {
  std::string head;
  std::shared_ptr<const std::string> shared;
  std::string tail;
};
using Reply = std::variant<Json, RawResult, ErrorData>;

// -32600 "Invalid request": the answer to an Invalid message.
ErrorData invalid_request_error();
// -32603 "request handling failed: <what>": a request whose handling threw.
ErrorData request_failed_error(std::string_view what);

// What one message received before the handshake is complete leads to.
// Answered: write the reply and wait for the next message.
struct Answered {
  Json id;
  Reply reply;
};
// Initialized: write the reply, then serve under the agreed version.
struct Initialized {
  Json id;
  Reply reply;
  std::string version;
};
// Skipped: a client that does without initialize; serve, starting with this
// request (its _meta has already been checked).
struct Skipped {
  Request first;
};
// Refused: a notification or response came before any request; serving never
// starts, for the reason given.
struct Refused {
  std::string reason;
};
using HandshakeStep = std::variant<Answered, Initialized, Skipped, Refused>;

HandshakeStep handshake_step(ClientMessage message, const Handler& handler);

// How one request is answered after the checks.
struct Rules {
  bool newest_dispatch = false;  // ping is no longer answered
  bool newest_shape = false;     // results keep "resultType" and carry caching hints
};
// The checks made before dispatch on every request once the handshake is
// done, initialize included. `negotiated` is the version agreed at
// initialize, if one happened.
Result<Rules, ErrorData> check_request(const Request& request,
                                       const std::optional<std::string>& negotiated);

// tools/call needs the handler's coroutine; everything else is answered here.
struct ToolCallRequest {
  std::string name;
  std::optional<Json> arguments;
};
using Dispatched = std::variant<Reply, ToolCallRequest>;

// Every request kind once the handshake is done. A repeated initialize is
// answered like the first but changes no version in force.
Dispatched dispatch(const Request& request, const Rules& rules, const Handler& handler);
// A tool's outcome as the answer to tools/call.
Reply finish_tool_call(CallOutcome outcome, const Rules& rules);

// The request id a notifications/cancelled names, or nullopt when the
// notification cancels nothing.
std::optional<Json> cancelled_request(const Notification& notification);

// One line of the wire, without its line feed, in up to three pieces so that
// a shared text (the tool list) is written without being copied.
struct WireLine {
  std::string head;
  std::shared_ptr<const std::string> shared;
  std::string tail;

  std::size_t size() const { return head.size() + (shared ? shared->size() : 0) + tail.size(); }
  std::string text() const { return head + (shared ? *shared : std::string()) + tail; }
};

// {"id":..,"jsonrpc":"2.0","result":..} or {"error":..,"id":..,"jsonrpc":"2.0"}.
WireLine render_reply(const Json& id, const Reply& reply);

}  // namespace wyn::mcp
