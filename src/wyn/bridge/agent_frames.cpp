/*
 * Reads and writes the frames exchanged with the agent. accept_hello parses one JSON value, shapes
 * it into a HelloFrame through hello_frame_from, then checks its type and token. render_call turns
 * a CallFrame into text. result_for_call reads a ResultFrame and matches it against the awaited
 * call id. A bad hello yields a reason text, while result reading gives only a frame or nothing,
 * so the caller can skip a foreign or malformed result. Both frame kinds are accepted either as an
 * object keyed by name or as a positional array in a fixed key order.
 */
#include "wyn/bridge/agent_frames.hpp"

#include <array>
#include <utility>

#include "base/format.hpp"
#include "wyn/bridge/error_texts.hpp"

namespace wyn {
namespace {

// Number of hello positions: type, token, route, the same order as the fields array in
// hello_frame_from.
constexpr std::size_t kHelloFields = 3;

using json::invalid_type;

// Unlike the result readers, this one returns the reader's type-mismatch text so a bad hello can
// say what was wrong; null gives an empty optional, not a failure.
Result<std::optional<std::string>, std::string> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

// Field readers of the result frame: no reason is kept, since a frame that
// breaks a rule is skipped without a word.
bool read_text(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool read_id(const Json& v, std::optional<std::uint64_t>& out) {
  if (v.is_null()) return true;
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

bool read_flag(const Json& v, std::optional<bool>& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// The position of each key here is both its case number in read_result_field and its slot in the
// array form, so reordering it changes the accepted array layout and which reader each key gets.
constexpr std::array<std::string_view, 5> kResultKeys = {"type", "id", "ok", "value", "error"};

bool read_result_field(std::size_t index, const Json& v, ResultFrame& frame) {
  switch (index) {
    case 0: return read_text(v, frame.type);
    case 1: return read_id(v, frame.id);
    case 2: return read_flag(v, frame.ok);
    // value takes any JSON, null included, so this field never rejects a frame.
    case 3: frame.value = v; return true;
    default: return read_text(v, frame.error);
  }
}

// The reader keeps the last of a repeated key, but a result frame that
// repeats one of its own keys must be skipped; this pass over the text sees
// every key of the outermost object as written.
class RepeatedKeyScan final : public nlohmann::json_sax<Json> {
 public:
  bool repeated() const { return repeated_; }

  bool key(string_t& name) override {
    // Depth becomes 1 on the outermost start_object, so only its keys count; keys inside value or
    // any nested array or object are ignored.
    if (depth_ != 1) return true;
    for (std::size_t i = 0; i < kResultKeys.size(); ++i) {
      if (name != kResultKeys[i]) continue;
      if (seen_[i]) {
        repeated_ = true;
        // Returning false stops the SAX parse early, since the answer is already known.
        return false;
      }
      seen_[i] = true;
    }
    return true;
  }
  // Arrays count toward depth as well, so an object nested in an array never looks like the top
  // level.
  bool start_object(std::size_t) override { return ++depth_, true; }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return ++depth_, true; }
  bool end_array() override { return --depth_, true; }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  // A parse error ends the scan with repeated_ still false; read_result_frame runs the scan only
  // on text that has already parsed.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  int depth_ = 0;
  std::array<bool, kResultKeys.size()> seen_{};
  bool repeated_ = false;
};

bool repeats_result_key(std::string_view text) {
  RepeatedKeyScan scan;
  Json::sax_parse(text.begin(), text.end(), &scan);
  return scan.repeated();
}

}  // namespace

Result<HelloFrame, std::string> hello_frame_from(const Json& value) {
  HelloFrame frame;
  if (value.is_object()) {
    // Keys are visited in the object's (sorted) order, so the first bad one
    // in that order is the one reported.
    for (const auto& [key, v] : value.items()) {
      std::optional<std::string>* field = key == "type"    ? &frame.type
                                          : key == "token" ? &frame.token
                                          : key == "route" ? &frame.route
                                                           : nullptr;
      if (field == nullptr) continue;
      auto text = optional_text(v);
      if (!text) return fail(std::move(text).error());
      *field = std::move(*text);
    }
    return frame;
  }
  if (value.is_array()) {
    std::optional<std::string>* fields[kHelloFields] = {&frame.type, &frame.token, &frame.route};
    for (std::size_t i = 0; i < kHelloFields; ++i) {
      // A short array fails at its first missing position, after the earlier elements have been
      // type-checked; a two-element array reports length 2.
      if (i == value.size()) {
        return fail(json::invalid_length(i, bridge::kHelloExpectedLength));
      }
      auto text = optional_text(value[i]);
      if (!text) return fail(std::move(text).error());
      *fields[i] = std::move(*text);
    }
    // Extra elements are rejected only after the first three pass, so a wrong type among them is
    // reported before the excess length.
    if (value.size() > kHelloFields) {
      return fail(json::invalid_length(value.size(), json::kExpectFewerElements));
    }
    return frame;
  }
  return fail(invalid_type(value, bridge::kHelloExpected));
}

Result<std::optional<std::string>, AgentError> accept_hello(std::string_view text,
                                                            std::string_view token) {
  auto value = json::read(text);
  if (!value) return fail(AgentError::Other(format_text(bridge::kBadJsonFrame, value.error())));
  auto hello = hello_frame_from(*value);
  if (!hello) return fail(AgentError::Other(format_text(bridge::kBadHello, hello.error())));
  // An absent type or token is an empty optional, which never equals a string, so a hello missing
  // either fails; the token must match exactly.
  if (hello->type != "hello" || hello->token != token) {
    return fail(AgentError::Other(std::string(bridge::kHandshakeFailed)));
  }
  // An absent route is still a successful handshake, giving an empty optional.
  return std::move(hello->route);
}

// Taking the frame by value lets method and args be moved into the JSON.
std::string render_call(CallFrame frame) {
  Json call = Json::object();
  call["args"] = std::move(frame.args);
  call["id"] = frame.id;
  call["method"] = std::move(frame.method);
  call["type"] = "call";
  return json::write_compact(call);
}

std::optional<ResultFrame> read_result_frame(std::string_view text) {
  auto value = json::read(text);
  if (!value) return std::nullopt;
  ResultFrame frame;
  if (value->is_object()) {
    // The scan reads the raw text because the parsed object has already collapsed repeated keys
    // into one.
    if (repeats_result_key(text)) return std::nullopt;
    for (std::size_t i = 0; i < kResultKeys.size(); ++i) {
      auto it = value->find(kResultKeys[i]);
      // A missing key leaves its field empty, but a present key of the wrong type rejects the
      // whole frame.
      if (it != value->end() && !read_result_field(i, *it, frame)) return std::nullopt;
    }
    return frame;
  }
  // The array form needs exactly five elements in kResultKeys order; null is allowed in any
  // position and counts as absent.
  if (value->is_array() && value->size() == kResultKeys.size()) {
    for (std::size_t i = 0; i < kResultKeys.size(); ++i) {
      if (!read_result_field(i, (*value)[i], frame)) return std::nullopt;
    }
    return frame;
  }
  return std::nullopt;
}

std::optional<Result<Json, AgentError>> result_for_call(std::string_view text, std::uint64_t id) {
  auto frame = read_result_frame(text);
  // A frame without an id never equals the awaited id, so it is skipped like any other foreign
  // frame.
  if (!frame || frame->type != "result" || frame->id != id) return std::nullopt;
  // Only ok exactly true succeeds; false or an absent ok both take the error branch.
  if (frame->ok == true) return Result<Json, AgentError>(std::move(frame->value));
  // A failure without error text carries an empty message.
  return Result<Json, AgentError>(fail(AgentError::JsEval(frame->error.value_or(""))));
}

}  // namespace wyn
