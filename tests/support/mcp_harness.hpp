// In-process MCP service for protocol tests: an in-memory line pair, a
// handler with a few behaviours to exercise the layer, and a harness that
// serves a handler on a thread of its own.
//
//   wyn::test::FakeHandler handler;
//   wyn::test::Harness h(handler);                 // serving starts
//   h.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
//   auto line = h.answer();                        // nullopt: none in time
//   h.close_input();
//   auto end = h.finish();                         // how serving ended
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "mcp/handler.hpp"
#include "mcp/server.hpp"
#include "mcp/transport.hpp"
#include "runtime/runtime.hpp"

namespace wyn::test {

using namespace std::chrono_literals;

// Lines pushed by the test; next_line blocks until one is there or the input
// is closed.
class QueueLineSource final : public mcp::LineSource {
 public:
  void push(std::string line);
  void close();
  std::optional<std::string> next_line() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// Collects written lines; can be told to fail every write.
class MemoryLineSink final : public mcp::LineSink {
 public:
  Result<void, std::string> write_line(std::span<const std::string_view> parts) override;
  // The next line not yet taken, waiting up to `timeout`.
  std::optional<std::string> take(std::chrono::milliseconds timeout);
  std::vector<std::string> written();
  void fail_writes(std::string reason);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
  std::optional<std::string> failure_;
};

// Tools by name:
//   echo      - one text item holding the compact arguments, or "none"
//   slow      - sleeps arguments.ms on the runtime, then answers "slept <ms>"
//   bad_args  - the argument-reading error as a tool layer answers it: the isError
//               result "failed to deserialize parameters: missing field `path`"
//   args_as_error - the same text as a -32602 error
//   near_miss - -32602 "failed to deserialize parameters" (no colon)
//   fails     - -32603 "boom" with data {"step":3}
//   typed     - a result that already carries "resultType":"complete"
//   throws    - an exception escapes the tool
//   anything else: -32602 "tool not found"
class FakeHandler : public mcp::Handler {
 public:
  Json server_info() const override;
  std::shared_ptr<const std::string> tools_json() const override;
  boost::asio::awaitable<mcp::CallOutcome> call_tool(std::string name,
                                                     std::optional<Json> arguments) override;

  // How many calls of the slow tool have finished their sleep.
  std::atomic<int> slow_finished{0};
  std::atomic<int> calls{0};
};

class Harness {
 public:
  struct End {
    bool handshake_done = false;
    std::optional<mcp::ServiceError> error;  // the handshake's or the service's failure
  };

  explicit Harness(mcp::Handler& handler, mcp::ServeOptions options = {}, unsigned workers = 2);
  ~Harness();

  void send(std::string line) { input_->push(std::move(line)); }
  std::optional<std::string> answer(std::chrono::milliseconds timeout = 5s) {
    return output_->take(timeout);
  }
  // Every answer until `timeout` passes without one more.
  std::vector<std::string> answers(std::chrono::milliseconds quiet = 200ms);
  void close_input() { input_->close(); }
  MemoryLineSink& output() { return *output_; }
  // Waits for serving to end (nullopt: still serving after `timeout`).
  std::optional<End> finish(std::chrono::milliseconds timeout = 10s);

 private:
  rt::Runtime runtime_;
  std::shared_ptr<QueueLineSource> input_ = std::make_shared<QueueLineSource>();
  std::shared_ptr<MemoryLineSink> output_ = std::make_shared<MemoryLineSink>();
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<End> end_;
  std::thread thread_;
};

// Requests as a client writes them.
std::string request(int id, std::string_view method, Json params = nullptr);
// params with the _meta of a client that skips initialize.
Json with_meta(std::string_view version, Json params = Json::object());
std::string initialize_request(int id, std::string_view version);

// An answer line as JSON; a missing or unreadable line becomes a string that
// says so, so that comparisons fail with a readable message.
Json parse(const std::optional<std::string>& line);
// The answers a test expects, written the way the server writes them.
Json error_answer(Json id, int code, std::string message, std::optional<Json> data = std::nullopt);
Json result_answer(Json id, Json result);

}  // namespace wyn::test
