/*
 * Implements the connection rules declared in protocol.hpp as free functions that keep no state of
 * their own. decode_message sorts a parsed line into a Request, Notification, Response or Invalid.
 * handshake_step decides what each message does until initialize or a fully described request
 * starts serving. After that, check_request turns the request's _meta and the negotiated version
 * into Rules, and dispatch uses them to answer or to hand tools/call back. finish_tool_call and
 * render_reply then shape the outcome and lay it out as one wire line.
 */
#include "mcp/protocol.hpp"

#include <algorithm>

#include "base/format.hpp"
#include "mcp/error_codes.hpp"

namespace wyn::mcp {
namespace {

constexpr std::string_view kJsonRpcVersion = "2.0";
// initialize never agrees the newest version: a client that asks for it, or
// for anything unknown, gets the newest one that still has a handshake.
constexpr std::string_view kFallbackVersion = "2025-11-25";

// The texts clients and the process report show, whole.
constexpr const char* kInvalidRequestMessage = "Invalid request";
constexpr const char* kUnsupportedVersionMessage = "Unsupported protocol version";
constexpr const char* kResponseFirst = "expected an initialize request, but received a response";

// Becomes the Refused reason, so serving never starts after a notification that comes before any
// request.
std::string notification_first(std::string_view method) {
  return format_text("expected an initialize request, but received the notification {}", method);
}

// `failing_keys`: one or both _meta keys, joined by ", ".
std::string incomplete_meta_message(std::string_view failing_keys) {
  return format_text("request _meta is missing or has malformed required fields: {}", failing_keys);
}

std::string request_failed_message(std::string_view what) {
  return format_text("request handling failed: {}", what);
}

constexpr std::string_view kPing = "ping";
constexpr std::string_view kInitialize = "initialize";
constexpr std::string_view kDiscover = "server/discover";
constexpr std::string_view kToolsList = "tools/list";
constexpr std::string_view kToolsCall = "tools/call";
constexpr std::string_view kCancelled = "notifications/cancelled";

constexpr std::string_view kResultType = "resultType";
constexpr std::string_view kComplete = "complete";
constexpr std::string_view kServerInfoMetaKey = "io.modelcontextprotocol/serverInfo";

// is_number_integer is true for signed and unsigned integers alike, so `7`, `-1` and "abc" are
// ids, while `1.5`, `true`, null and objects are not.
bool is_id(const Json& v) { return v.is_string() || v.is_number_integer(); }

// An id that is missing or of the wrong kind becomes null, and the Invalid answer then carries
// "id":null.
Json readable_id(const Json& message) {
  auto it = message.find("id");
  if (it != message.end() && is_id(*it)) return *it;
  return nullptr;
}

Json supported_versions() {
  Json list = Json::array();
  for (auto v : kSupportedVersions) list.push_back(std::string(v));
  return list;
}

// A plain text comparison orders these fixed-width YYYY-MM-DD texts by date, e.g. "2025-11-25" <
// "2026-07-28".
bool newer_or_newest(std::string_view version) { return version >= kNewestVersion; }

// What the request's _meta says.
struct Meta {
  std::optional<std::string> version;  // set when the version key holds a text
  bool capabilities = false;           // the capabilities key holds an object
};

// Absent params (null), a missing _meta or a _meta that is not an object all give an empty Meta,
// and incomplete_meta_error then names both keys.
Meta read_meta(const Json& params) {
  Meta meta;
  if (!params.is_object()) return meta;
  auto m = params.find("_meta");
  if (m == params.end() || !m->is_object()) return meta;
  auto version = m->find(kMetaVersionKey);
  if (version != m->end() && version->is_string()) meta.version = version->get<std::string>();
  auto caps = m->find(kMetaCapabilitiesKey);
  meta.capabilities = caps != m->end() && caps->is_object();
  return meta;
}

// -32602 naming the failing keys, or nullopt when both are readable.
std::optional<ErrorData> incomplete_meta_error(const Meta& meta) {
  // Example: version readable but capabilities missing gives only the capabilities key; both
  // missing gives "<version key>, <capabilities key>" in that order.
  std::string failing;
  if (!meta.version) failing += kMetaVersionKey;
  if (!meta.capabilities) {
    if (!failing.empty()) failing += ", ";
    failing += kMetaCapabilitiesKey;
  }
  if (failing.empty()) return std::nullopt;
  return ErrorData{kInvalidParams, incomplete_meta_message(failing), std::nullopt};
}

ErrorData unsupported_version_error(std::string requested) {
  return ErrorData{kUnsupportedVersion, kUnsupportedVersionMessage,
                   Json{{"requested", std::move(requested)}, {"supported", supported_versions()}}};
}

ErrorData method_not_found(const std::string& method) {
  return ErrorData{kMethodNotFound, method, std::nullopt};
}

// Results of older versions carry no result type; the newest needs one.
Json shape_result(Json result, const Rules& rules) {
  // Non-object results (none are expected) pass through unchanged under either version.
  if (!result.is_object()) return result;
  if (rules.newest_shape) {
    if (!result.contains(kResultType)) result[std::string(kResultType)] = kComplete;
    return result;
  }
  // Only a "complete" resultType is removed for older versions; any other value stays as the
  // handler set it.
  auto it = result.find(kResultType);
  if (it != result.end() && *it == kComplete) result.erase(it);
  return result;
}

// The initialize answer and the version it agrees, or -32600 when the
// parameters do not name a version.
struct InitializeAnswer {
  Reply reply;
  std::optional<std::string> version;
};

InitializeAnswer initialize(const Request& request, const Handler& handler) {
  const auto& params = request.params;
  // A missing or non-object params, or a protocolVersion that is not a string, gives no version,
  // so the caller answers -32600 and does not treat the connection as initialized.
  auto requested = params.is_object() ? params.find("protocolVersion") : params.end();
  if (!params.is_object() || requested == params.end() || !requested->is_string()) {
    return {invalid_request_error(), std::nullopt};
  }
  // Example: "2025-06-18" is agreed as asked; "2026-07-28" or an unknown "1999-01-01" both get
  // "2025-11-25".
  auto agreed = negotiate_version(requested->get_ref<const std::string&>());
  Json result = handler.server_info();
  result["protocolVersion"] = agreed;
  return {std::move(result), std::move(agreed)};
}

// Reshapes server_info: serverInfo moves under the serverInfo _meta key, and instructions is
// copied only when the handler gives it. ttlMs 0 and the fixed resultType are added whatever
// version is in force.
Reply discovery(const Handler& handler) {
  Json info = handler.server_info();
  Json result = {
      {"_meta", {{std::string(kServerInfoMetaKey), info.value("serverInfo", Json::object())}}},
      {"cacheScope", "public"},
      {"capabilities", info.value("capabilities", Json::object())},
      {std::string(kResultType), kComplete},
      {"supportedVersions", supported_versions()},
      {"ttlMs", 0},
  };
  if (auto it = info.find("instructions"); it != info.end()) result["instructions"] = *it;
  return result;
}

Dispatched tool_call(const Request& request) {
  const auto& params = request.params;
  // Malformed tools/call params are answered -32600 here, not -32602; an unknown tool name is left
  // for the handler to refuse.
  if (!params.is_object()) return Reply(invalid_request_error());
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return Reply(invalid_request_error());
  ToolCallRequest call{name->get<std::string>(), std::nullopt};
  auto args = params.find("arguments");
  // "arguments": null counts the same as no arguments and reaches the handler as nullopt.
  if (args != params.end() && !args->is_null()) {
    if (!args->is_object()) return Reply(invalid_request_error());
    call.arguments = *args;
  }
  return call;
}

// The literal pieces put the keys in byte-wise order (cacheScope, resultType, tools, ttlMs), the
// same order write_compact would give for a Json object.
RawResult tool_list(const Handler& handler, const Rules& rules) {
  // The shared text goes in as it is: listing never re-parses the schemas.
  if (rules.newest_shape) {
    return {R"({"cacheScope":"public","resultType":"complete","tools":)", handler.tools_json(),
            R"(,"ttlMs":0})"};
  }
  return {R"({"tools":)", handler.tools_json(), "}"};
}

}  // namespace

bool is_supported_version(std::string_view version) {
  return std::find(kSupportedVersions.begin(), kSupportedVersions.end(), version) !=
         kSupportedVersions.end();
}

std::string negotiate_version(std::string_view requested) {
  // The newest version is supported but never agreed here, so it falls back like an unknown text.
  if (is_supported_version(requested) && requested < kNewestVersion) return std::string(requested);
  return std::string(kFallbackVersion);
}

// The checks run in order: non-object, then a jsonrpc other than "2.0", then a missing method (a
// Response needs result or error plus an id of any kind), then the method type, then params, then
// the id. Params must be an object or null, otherwise the message is Invalid.
ClientMessage decode_message(Json message) {
  if (!message.is_object()) return Invalid{nullptr};
  auto jsonrpc = message.find("jsonrpc");
  if (jsonrpc == message.end() || *jsonrpc != kJsonRpcVersion) return Invalid{readable_id(message)};
  auto method = message.find("method");
  if (method == message.end()) {
    bool answer = message.contains("result") || message.contains("error");
    if (answer && message.contains("id")) return Response{};
    return Invalid{readable_id(message)};
  }
  if (!method->is_string()) return Invalid{readable_id(message)};
  Json params = nullptr;
  if (auto p = message.find("params"); p != message.end()) {
    if (!p->is_object() && !p->is_null()) return Invalid{readable_id(message)};
    params = std::move(*p);
  }
  auto id = message.find("id");
  if (id == message.end()) return Notification{method->get<std::string>(), std::move(params)};
  // An id of the wrong kind gives Invalid with a null id, not the id as sent.
  if (!is_id(*id)) return Invalid{nullptr};
  return Request{std::move(*id), method->get<std::string>(), std::move(params)};
}

ErrorData invalid_request_error() {
  return ErrorData{kInvalidRequest, kInvalidRequestMessage, std::nullopt};
}

ErrorData request_failed_error(std::string_view what) {
  return ErrorData{kInternalError, request_failed_message(what), std::nullopt};
}

// Invalid messages are answered and the handshake keeps waiting; only notifications and responses
// end it.
HandshakeStep handshake_step(ClientMessage message, const Handler& handler) {
  if (auto* note = std::get_if<Notification>(&message))
    return Refused{notification_first(note->method)};
  if (std::holds_alternative<Response>(message)) return Refused{kResponseFirst};
  if (auto* invalid = std::get_if<Invalid>(&message)) {
    return Answered{std::move(invalid->id), invalid_request_error()};
  }
  auto& request = std::get<Request>(message);
  // Before the handshake ping is answered whatever the request's _meta says.
  if (request.method == kPing) return Answered{std::move(request.id), Json::object()};
  if (request.method == kInitialize) {
    auto answer = initialize(request, handler);
    if (!answer.version) return Answered{std::move(request.id), std::move(answer.reply)};
    return Initialized{std::move(request.id), std::move(answer.reply), std::move(*answer.version)};
  }
  // Clients that skip initialize say under which version and with which
  // capabilities they speak in every request. Here a missing key is named
  // even when the version given is unknown; once serving, check_request
  // tests the version first.
  auto meta = read_meta(request.params);
  if (auto error = incomplete_meta_error(meta))
    return Answered{std::move(request.id), std::move(*error)};
  // Dereferencing is safe: incomplete_meta_error returned nullopt, so the version key held a text.
  if (!is_supported_version(*meta.version)) {
    return Answered{std::move(request.id), unsupported_version_error(*meta.version)};
  }
  if (request.method == kDiscover) return Answered{std::move(request.id), discovery(handler)};
  return Skipped{std::move(request)};
}

// A _meta version that is not supported always fails with -32022, even after initialize. The full
// _meta is required for server/discover, for a connection that never initialized, and for any
// request that names the newest version. A version in _meta overrides the negotiated one for
// shaping. Example: negotiated "2025-06-18" with no _meta gives both rules false. A _meta naming
// "2026-07-28" with capabilities gives both true.
Result<Rules, ErrorData> check_request(const Request& request,
                                       const std::optional<std::string>& negotiated) {
  auto meta = read_meta(request.params);
  if (meta.version && !is_supported_version(*meta.version)) {
    return fail(unsupported_version_error(*meta.version));
  }
  Rules rules;
  bool check_meta = request.method == kDiscover || !negotiated ||
                    (meta.version && newer_or_newest(*meta.version));
  if (check_meta) {
    if (auto error = incomplete_meta_error(meta)) return fail(std::move(*error));
    rules.newest_dispatch = true;
  }
  // With no negotiation, check_meta held, so a passing request has a version and in_force is set.
  const auto& in_force = meta.version ? meta.version : negotiated;
  rules.newest_shape = in_force && newer_or_newest(*in_force);
  return rules;
}

Dispatched dispatch(const Request& request, const Rules& rules, const Handler& handler) {
  const auto& method = request.method;
  if (method == kPing) {
    // Under the newest rules ping is unknown and is answered -32601 with "ping" as the message.
    if (rules.newest_dispatch) return Reply(method_not_found(method));
    return Reply(Json::object());
  }
  // Only the reply is used, so a repeated initialize never changes the negotiated version; bad
  // params still get -32600.
  if (method == kInitialize) return initialize(request, handler).reply;
  if (method == kDiscover) return discovery(handler);
  if (method == kToolsList) return Reply(tool_list(handler, rules));
  if (method == kToolsCall) return tool_call(request);
  return Reply(method_not_found(method));
}

Reply finish_tool_call(CallOutcome outcome, const Rules& rules) {
  if (outcome) return shape_result(std::move(*outcome), rules);
  return std::move(outcome.error());
}

// The requestId is returned whatever its JSON kind; it is not checked with is_id.
std::optional<Json> cancelled_request(const Notification& notification) {
  if (notification.method != kCancelled || !notification.params.is_object()) return std::nullopt;
  auto id = notification.params.find("requestId");
  if (id == notification.params.end()) return std::nullopt;
  return *id;
}

// Keys are written in byte-wise order to match the sorted output of write_compact. For RawResult
// the tail closes the result's own object and then appends "}" for the envelope, and the shared
// text is passed on without being copied.
WireLine render_reply(const Json& id, const Reply& reply) {
  if (const auto* raw = std::get_if<RawResult>(&reply)) {
    return {R"({"id":)" + json::write_compact(id) + R"(,"jsonrpc":"2.0","result":)" + raw->head,
            raw->shared, raw->tail + "}"};
  }
  if (const auto* result = std::get_if<Json>(&reply)) {
    return {
        json::write_compact(Json{{"id", id}, {"jsonrpc", kJsonRpcVersion}, {"result", *result}}),
        nullptr,
        {}};
  }
  const auto& e = std::get<ErrorData>(reply);
  Json error = {{"code", e.code}, {"message", e.message}};
  if (e.data) error["data"] = *e.data;
  return {json::write_compact(
              Json{{"error", std::move(error)}, {"id", id}, {"jsonrpc", kJsonRpcVersion}}),
          nullptr,
          {}};
}

}  // namespace wyn::mcp
