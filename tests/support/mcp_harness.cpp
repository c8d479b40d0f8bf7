/*
 * Implements the in-process MCP harness: the test pushes request lines into a QueueLineSource,
 * mcp::serve reads them on the harness's own thread and writes answers to a MemoryLineSink, and
 * the test takes those answers one at a time. FakeHandler answers by tool name, and the free
 * functions build request lines and the JSON answers that tests compare against. Source and sink
 * each guard their state with their own mutex, and a condition variable wakes whoever waits for a
 * line.
 */
#include "support/mcp_harness.hpp"

#include <stdexcept>

namespace wyn::test {

void QueueLineSource::push(std::string line) {
  {
    std::lock_guard lk(mu_);
    lines_.push_back(std::move(line));
  }
  // Notifying after the lock is released spares the woken reader from blocking on the mutex at
  // once.
  cv_.notify_all();
}

void QueueLineSource::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<std::string> QueueLineSource::next_line() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_ || !lines_.empty(); });
  // Lines pushed before close are still handed out; nullopt comes only once the queue is closed
  // and empty.
  if (lines_.empty()) return std::nullopt;
  auto line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

Result<void, std::string> MemoryLineSink::write_line(std::span<const std::string_view> parts) {
  std::lock_guard lk(mu_);
  // After fail_writes, every write fails and nothing is stored.
  if (failure_) return fail(*failure_);
  std::string line;
  // The parts are joined with no separator.
  for (auto part : parts) line += part;
  lines_.push_back(std::move(line));
  cv_.notify_all();
  return {};
}

std::optional<std::string> MemoryLineSink::take(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // taken_ marks how far take has read; lines stay in lines_, so written() still returns the taken
  // ones.
  if (!cv_.wait_for(lk, timeout, [&] { return taken_ < lines_.size(); })) return std::nullopt;
  return lines_[taken_++];
}

std::vector<std::string> MemoryLineSink::written() {
  std::lock_guard lk(mu_);
  return lines_;
}

void MemoryLineSink::fail_writes(std::string reason) {
  std::lock_guard lk(mu_);
  failure_ = std::move(reason);
}

Json FakeHandler::server_info() const {
  return Json{{"capabilities", {{"tools", Json::object()}}},
              {"instructions", "Call echo first."},
              {"protocolVersion", "2026-07-28"},
              {"serverInfo", {{"name", "fake"}, {"version", "1.2.3"}}}};
}

std::shared_ptr<const std::string> FakeHandler::tools_json() const {
  // Built once and shared by every FakeHandler and every call.
  static const auto tools = std::make_shared<const std::string>(
      R"([{"description":"Echoes","inputSchema":{"type":"object"},"name":"echo"},)"
      R"({"inputSchema":{"properties":{"ms":{"type":"integer"}},"type":"object"},"name":"slow"}])");
  return tools;
}

boost::asio::awaitable<mcp::CallOutcome> FakeHandler::call_tool(std::string name,
                                                                std::optional<Json> arguments) {
  // Counted before the name is checked, so unknown tools and the throwing one count too.
  ++calls;
  auto text_result = [](std::string text, bool is_error = false) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})},
                {"isError", is_error}};
  };
  if (name == "echo") co_return text_result(arguments ? json::write_compact(*arguments) : "none");
  if (name == "slow") {
    // A missing arguments object or a missing ms key means a sleep of 0 ms.
    auto ms = arguments ? arguments->value("ms", 0) : 0;
    co_await rt::async_sleep(std::chrono::milliseconds(ms));
    // Counted only after the sleep, so a call that ends during its sleep is not counted.
    ++slow_finished;
    co_return text_result("slept " + std::to_string(ms));
  }
  if (name == "bad_args")
    co_return text_result("failed to deserialize parameters: missing field `path`", true);
  if (name == "args_as_error") {
    co_return fail(mcp::ErrorData{-32602, "failed to deserialize parameters: missing field `path`",
                                  std::nullopt});
  }
  if (name == "near_miss") {
    co_return fail(mcp::ErrorData{-32602, "failed to deserialize parameters", std::nullopt});
  }
  if (name == "fails") co_return fail(mcp::ErrorData{-32603, "boom", Json{{"step", 3}}});
  if (name == "typed") {
    auto r = text_result("typed");
    r["resultType"] = "complete";
    co_return r;
  }
  // The exception leaves the coroutine for the serving layer to handle.
  if (name == "throws") throw std::runtime_error("tool blew up");
  co_return fail(mcp::ErrorData{-32602, "tool not found", std::nullopt});
}

Harness::Harness(mcp::Handler& handler, mcp::ServeOptions options, unsigned workers)
    : runtime_(workers) {
  // Runs on its own thread because serve, and then wait, block until serving ends. handshake_done
  // stays false when serve itself failed.
  thread_ = std::thread([this, &handler, options] {
    End end;
    auto service = mcp::serve(handler, input_, output_, runtime_.executor(), options);
    if (!service) {
      end.error = service.error();
    } else {
      end.handshake_done = true;
      auto ended = service->wait();
      if (!ended) end.error = ended.error();
    }
    // End is stored under mu_ so that finish sees it together with the notification.
    std::lock_guard lk(mu_);
    end_ = std::move(end);
    cv_.notify_all();
  });
}

Harness::~Harness() {
  // Closing the input first lets next_line return nullopt rather than block forever before the
  // join.
  input_->close();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> Harness::answers(std::chrono::milliseconds quiet) {
  std::vector<std::string> all;
  while (auto line = output_->take(quiet)) all.push_back(std::move(*line));
  return all;
}

std::optional<Harness::End> Harness::finish(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, timeout, [&] { return end_.has_value(); });
  // Returns end_ as it stands, so nullopt means serving had not ended when the time ran out.
  return end_;
}

std::string request(int id, std::string_view method, Json params) {
  Json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}};
  // A null params, the default, leaves the key out of the request.
  if (!params.is_null()) r["params"] = std::move(params);
  return json::write_compact(r);
}

Json with_meta(std::string_view version, Json params) {
  params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", std::string(version)},
                     {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
  return params;
}

std::string initialize_request(int id, std::string_view version) {
  return request(id, "initialize",
                 {{"protocolVersion", std::string(version)},
                  {"capabilities", Json::object()},
                  {"clientInfo", {{"name", "test-client"}, {"version", "0"}}}});
}

Json parse(const std::optional<std::string>& line) {
  // Yields a string rather than failing, so a comparison with an expected answer prints what came
  // instead.
  if (!line) return Json("<no answer>");
  auto v = json::read(*line);
  return v ? *v : Json("<not JSON: " + *line + ">");
}

Json error_answer(Json id, int code, std::string message, std::optional<Json> data) {
  Json error = {{"code", code}, {"message", std::move(message)}};
  // data appears only when given, matching errors that carry none.
  if (data) error["data"] = *data;
  return {{"error", error}, {"id", id}, {"jsonrpc", "2.0"}};
}

Json result_answer(Json id, Json result) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"result", result}};
}

}  // namespace wyn::test
