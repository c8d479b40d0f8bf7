// The four frames exchanged with the application's automation agent, read
// and written without any transport, so that every reading rule can be
// exercised on plain text.
//
//   auto route = accept_hello(text, token);      // the hello's route, or why not
//   std::string call = render_call({7, "ping", Json::array()});
//   if (auto outcome = result_for_call(text, 7)) reply(*outcome);
//   // no outcome: the text is not the awaited result and is skipped
//
// This header pulls in no Beast.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/json.hpp"
#include "wyn/agent_error.hpp"

namespace wyn {

// The agent's greeting; a null value counts as an absent key.
struct HelloFrame {
  std::optional<std::string> type;
  std::optional<std::string> token;
  std::optional<std::string> route;
};

// Sent once per connection, right after a valid hello.
inline constexpr std::string_view kReadyFrame = R"({"type":"ready"})";

struct CallFrame {
  std::uint64_t id = 0;
  std::string method;
  Json args = Json::array();
};

// The agent's answer to one call; a null value counts as an absent key.
struct ResultFrame {
  std::optional<std::string> type;
  std::optional<std::uint64_t> id;
  std::optional<bool> ok;
  Json value;  // null when absent
  std::optional<std::string> error;
};

// An object by key, or an array of exactly three (type, token, route). The
// failure is the reader's description of the mismatch.
Result<HelloFrame, std::string> hello_frame_from(const Json& value);

// The whole test of a connection's first text message: one JSON value, a
// HelloFrame, type "hello" and the session token byte for byte. The value is
// the hello's route.
Result<std::optional<std::string>, AgentError> accept_hello(std::string_view text,
                                                            std::string_view token);

// Compact JSON with sorted keys: {"args":[…],"id":n,"method":"…","type":"call"}.
std::string render_call(CallFrame frame);

// An object, or an array of exactly five (type, id, ok, value, error), with
// each known key at most once and of its type. No value: the text is ignored.
std::optional<ResultFrame> read_result_frame(std::string_view text);

// The outcome of the call `id` if the text is its result: the value (null
// when absent) when ok is true, else AgentError::JsEval with the error text.
std::optional<Result<Json, AgentError>> result_for_call(std::string_view text, std::uint64_t id);

}  // namespace wyn
