// Standard input framing and message decoding on any bytes, handed out in
// any read sizes. The lines framed are the ones a plain split of the whole
// input gives, whatever the read sizes and the line limit; every line is
// then decoded and answered as the server would, and every answer is one
// line of JSON that carries the request's id.
//
// Input: byte 0 picks the line limit (high bit set: the real one, else 1 to
// 64 bytes), byte 1 the largest read (255: a whole read buffer), byte 2 seeds
// the read sizes (low bit: the input ends with a read error rather than end
// of file); the rest is standard input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "json/json.hpp"
#include "mcp/protocol.hpp"
#include "mcp/transport.hpp"

namespace {

using wyn::Json;
namespace mcp = wyn::mcp;
namespace json = wyn::json;

class PieceSource final : public mcp::ByteSource {
 public:
  PieceSource(std::string_view bytes, std::size_t largest, std::uint32_t seed, bool ends_in_error)
      : bytes_(bytes), largest_(largest), state_(seed), ends_in_error_(ends_in_error) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    WYN_FUZZ_CHECK(!ended_);  // nothing is read after the end of input
    if (at_ == bytes_.size()) {
      ended_ = true;
      return ends_in_error_ ? -1 : 0;
    }
    state_ = state_ * 1103515245u + 12345u;
    auto n = std::min({size, bytes_.size() - at_, 1 + (state_ >> 8) % largest_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string_view bytes_;
  std::size_t largest_;
  std::uint32_t state_;
  bool ends_in_error_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

// The framing rules applied to the whole input at once.
std::vector<std::string> split(std::string_view bytes, std::size_t max_line) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    auto content = bytes.substr(0, lf);
    bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    // The line feed counts towards the limit, also where the input ends first.
    if (content.size() + 1 > max_line) continue;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.empty()) continue;
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    lines.emplace_back(content);
  }
  return lines;
}

class FuzzHandler final : public mcp::Handler {
 public:
  Json server_info() const override {
    return {{"capabilities", {{"tools", Json::object()}}},
            {"instructions", "fuzz"},
            {"serverInfo", {{"name", "fuzz"}, {"version", "0"}}}};
  }
  std::shared_ptr<const std::string> tools_json() const override { return tools_; }
  boost::asio::awaitable<mcp::CallOutcome> call_tool(std::string, std::optional<Json>) override {
    co_return mcp::CallOutcome(Json::object());
  }

 private:
  std::shared_ptr<const std::string> tools_ =
      std::make_shared<const std::string>(R"([{"name":"t"}])");
};

void answered(const Json& id, const mcp::Reply& reply) {
  auto line = mcp::render_reply(id, reply).text();
  WYN_FUZZ_CHECK(line.find('\n') == std::string::npos);
  auto answer = json::read(line);
  WYN_FUZZ_CHECK(answer.ok());
  WYN_FUZZ_CHECK(answer->is_object());
  WYN_FUZZ_CHECK(answer->value("jsonrpc", "") == "2.0");
  WYN_FUZZ_CHECK(answer->contains("id") && (*answer)["id"] == id);
  WYN_FUZZ_CHECK(answer->contains("result") != answer->contains("error"));
}

// What the message leads to as the first one a server sees.
void first_message(const mcp::ClientMessage& message, const mcp::Handler& handler) {
  auto step = mcp::handshake_step(message, handler);
  if (auto* answer = std::get_if<mcp::Answered>(&step)) {
    answered(answer->id, answer->reply);
  } else if (auto* init = std::get_if<mcp::Initialized>(&step)) {
    answered(init->id, init->reply);
    WYN_FUZZ_CHECK(mcp::is_supported_version(init->version));
  } else if (auto* skipped = std::get_if<mcp::Skipped>(&step)) {
    WYN_FUZZ_CHECK(std::holds_alternative<mcp::Request>(message));
    WYN_FUZZ_CHECK(skipped->first.id == std::get<mcp::Request>(message).id);
  } else {
    WYN_FUZZ_CHECK(!std::get<mcp::Refused>(step).reason.empty());
  }
}

void serve_request(const mcp::Request& request, const mcp::Handler& handler) {
  for (const auto& negotiated :
       {std::optional<std::string>(), std::optional<std::string>("2025-06-18")}) {
    auto rules = mcp::check_request(request, negotiated);
    if (!rules) {
      answered(request.id, rules.error());
      continue;
    }
    auto step = mcp::dispatch(request, *rules, handler);
    if (auto* reply = std::get_if<mcp::Reply>(&step)) {
      answered(request.id, *reply);
      continue;
    }
    auto& call = std::get<mcp::ToolCallRequest>(step);
    WYN_FUZZ_CHECK(!call.arguments || call.arguments->is_object());
    answered(request.id, mcp::finish_tool_call(Json{{"content", Json::array()}}, *rules));
    answered(request.id, mcp::finish_tool_call(
                             wyn::fail(mcp::ErrorData{-32602, "tool not found", {}}), *rules));
  }
}

void decode(const std::string& line, const mcp::Handler& handler) {
  auto parsed = json::read(line);
  if (!parsed) return;
  auto message = mcp::decode_message(std::move(*parsed));
  first_message(message, handler);
  if (auto* request = std::get_if<mcp::Request>(&message)) {
    WYN_FUZZ_CHECK(request->id.is_string() || request->id.is_number_integer());
    WYN_FUZZ_CHECK(request->params.is_object() || request->params.is_null());
    serve_request(*request, handler);
  } else if (auto* invalid = std::get_if<mcp::Invalid>(&message)) {
    answered(invalid->id, mcp::invalid_request_error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::size_t max_line = (data[0] & 0x80) ? mcp::kMaxLineBytes : 1 + (data[0] & 0x3f);
  std::size_t largest = data[1] == 255 ? mcp::kReadBufferSize : 1 + data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);

  mcp::FramedLineSource source(std::make_unique<PieceSource>(bytes, largest, data[2], data[2] & 1),
                               max_line);
  std::vector<std::string> lines;
  while (auto line = source.next_line()) lines.push_back(std::move(*line));
  WYN_FUZZ_CHECK(!source.next_line());  // the end of input stays the end
  WYN_FUZZ_CHECK(lines == split(bytes, max_line));

  static const FuzzHandler handler;
  for (const auto& line : lines) decode(line, handler);
  return 0;
}
