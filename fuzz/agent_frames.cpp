// The readers of the agent's hello and result frames on any text. A hello is
// refused as a "bad json frame: " exactly when the JSON reader refuses the
// text, and accepted only with type "hello" and the session token; a result
// frame read from the text is the outcome of its own call and of no other.
// Every text is also sent back as the arguments of a call, whose frame reads
// back with the same fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json/json.hpp"
#include "wyn/bridge/agent_frames.hpp"

namespace {

using wyn::Json;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

void check_hello(std::string_view text) {
  auto value = wyn::json::read(text);
  auto accepted = wyn::accept_hello(text, kToken);
  if (!value) {
    WYN_FUZZ_CHECK(!accepted.ok());
    WYN_FUZZ_CHECK(accepted.error() == wyn::AgentError::Other("bad json frame: " + value.error()));
    return;
  }
  auto frame = wyn::hello_frame_from(*value);
  if (!frame) {
    WYN_FUZZ_CHECK(!accepted.ok());
    WYN_FUZZ_CHECK(accepted.error() == wyn::AgentError::Other("bad hello: " + frame.error()));
    return;
  }
  bool greets = frame->type == "hello" && frame->token == kToken;
  WYN_FUZZ_CHECK(accepted.ok() == greets);
  if (greets) WYN_FUZZ_CHECK(*accepted == frame->route);
}

void check_result(std::string_view text) {
  auto frame = wyn::read_result_frame(text);
  if (!frame) {
    WYN_FUZZ_CHECK(!wyn::result_for_call(text, 0).has_value());
    return;
  }
  WYN_FUZZ_CHECK(wyn::json::read(text).ok());
  if (frame->type != "result" || !frame->id) return;
  auto outcome = wyn::result_for_call(text, *frame->id);
  WYN_FUZZ_CHECK(outcome.has_value());
  WYN_FUZZ_CHECK(outcome->ok() == (frame->ok == true));
  if (outcome->ok()) WYN_FUZZ_CHECK(outcome->value() == frame->value);
  WYN_FUZZ_CHECK(!wyn::result_for_call(text, *frame->id + 1).has_value());
}

void check_call(std::string_view text) {
  auto args = wyn::json::read(text);
  if (!args || !args->is_array()) return;
  wyn::CallFrame frame{static_cast<std::uint64_t>(text.size()), std::string(text.substr(0, 16)),
                       *args};
  auto written = wyn::render_call(frame);
  auto back = wyn::json::read(written);
  WYN_FUZZ_CHECK(back.ok());
  WYN_FUZZ_CHECK((*back)["type"] == "call");
  WYN_FUZZ_CHECK((*back)["id"] == frame.id);
  WYN_FUZZ_CHECK((*back)["args"] == *args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_hello(text);
  check_result(text);
  check_call(text);
  return 0;
}
