#include "mcp/server.hpp"

#include <boost/asio/co_spawn.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "json/json.hpp"
#include "mcp/protocol.hpp"

namespace wyn::mcp {
namespace {

namespace asio = boost::asio;

constexpr const char* kConnectionClosed = "connection closed: initialize request";
constexpr const char* kExpectedInitialize = "expected an initialize request, but received ";
constexpr const char* kNotificationNamed = "the notification ";
constexpr const char* kAResponse = "a response";
constexpr const char* kSendFailed = "failed to send an answer during the handshake";
constexpr const char* kServiceFailed = "the MCP service task failed";
constexpr const char* kRequestFailed = "request handling failed: ";
constexpr const char* kWriterClosed = "the output is closed";
constexpr int kInternalError = -32603;

constexpr std::string_view kCancelled = "notifications/cancelled";
constexpr std::string_view kPing = "ping";
constexpr std::string_view kInitialize = "initialize";
constexpr std::string_view kDiscover = "server/discover";

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Lines from the reader thread; nullopt marks the end of input.
class Inbox {
 public:
  void push(std::optional<std::string> line) {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_one();
  }
  std::optional<std::string> pop() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !lines_.empty(); });
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::optional<std::string>> lines_;
};

// The one thread that writes output, so that lines are never interleaved and
// a slow reader on the other end never holds up a runtime worker.
class Writer {
 public:
  using Written = Result<void, std::string>;

  explicit Writer(std::shared_ptr<LineSink> sink) : sink_(std::move(sink)), thread_([this] { run(); }) {}
  ~Writer() { close(); }

  void post(std::string line) { enqueue(std::move(line), nullptr); }

  // Waits until the line is written and says whether that worked.
  Written send(std::string line) {
    auto done = std::make_shared<std::promise<Written>>();
    auto future = done->get_future();
    if (!enqueue(std::move(line), done)) return fail(std::string(kWriterClosed));
    return future.get();
  }

  // Writes what is queued, then ends the thread.
  void close() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Item {
    std::string line;
    std::shared_ptr<std::promise<Written>> done;
  };

  bool enqueue(std::string line, std::shared_ptr<std::promise<Written>> done) {
    {
      std::lock_guard lk(mu_);
      if (closing_) return false;
      queue_.push_back({std::move(line), std::move(done)});
    }
    cv_.notify_one();
    return true;
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      auto written = sink_->write_line(item.line);
      if (item.done) item.done->set_value(std::move(written));
      lk.lock();
    }
  }

  std::shared_ptr<LineSink> sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

struct RunningService::State : std::enable_shared_from_this<State> {
  State(Handler& h, std::shared_ptr<LineSink> output, asio::any_io_executor ex, ServeOptions o)
      : handler(h), options(o), executor(std::move(ex)), writer(std::move(output)) {}

  ~State() {
    writer.close();
    // A reader still blocked on input owns what it uses; it ends with it.
    if (reader.joinable()) reader.detach();
  }

  std::optional<std::string> next_line() {
    auto line = inbox->pop();
    if (!line && reader.joinable()) reader.join();
    return line;
  }

  void start_reader(std::shared_ptr<LineSource> input) {
    reader = std::thread([inbox = inbox, input = std::move(input)] {
      while (auto line = input->next_line()) inbox->push(std::move(line));
      inbox->push(std::nullopt);
    });
  }

  void spawn(Request request) {
    std::uint64_t slot = 0;
    {
      std::lock_guard lk(mu);
      slot = next_slot++;
      in_flight.emplace(slot, InFlight{request.id});
    }
    auto self = shared_from_this();
    Json id = request.id;
    asio::co_spawn(executor, handle(self, slot, std::move(request)),
                   [self, slot, id = std::move(id)](std::exception_ptr e) {
                     if (!e) return;
                     ErrorData error{kInternalError, kRequestFailed + exception_text(e), std::nullopt};
                     self->complete(slot, render_reply(id, error));
                   });
  }

  static asio::awaitable<void> handle(std::shared_ptr<State> self, std::uint64_t slot, Request request) {
    auto rules = check_request(request, self->negotiated);
    if (!rules) {
      self->complete(slot, render_reply(request.id, rules.error()));
      co_return;
    }
    auto step = dispatch(request, *rules, self->handler);
    if (auto* call = std::get_if<ToolCall>(&step)) {
      auto outcome = co_await self->handler.call_tool(std::move(call->name), std::move(call->arguments));
      self->complete(slot, render_reply(request.id, finish_tool_call(std::move(outcome), *rules)));
      co_return;
    }
    self->complete(slot, render_reply(request.id, std::get<Reply>(step)));
  }

  // Answers are written as they finish; a cancelled request's answer, and
  // one that finishes after the drain, is dropped.
  void complete(std::uint64_t slot, std::string line) {
    std::lock_guard lk(mu);
    auto it = in_flight.find(slot);
    if (it == in_flight.end()) return;
    bool dropped = closed || it->second.cancelled;
    in_flight.erase(it);
    if (!dropped) writer.post(std::move(line));
    if (in_flight.empty()) idle.notify_all();
  }

  void cancel(const Json& params) {
    if (!params.is_object()) return;
    auto id = params.find("requestId");
    if (id == params.end()) return;
    std::lock_guard lk(mu);
    for (auto& [slot, request] : in_flight) {
      if (request.id == *id) request.cancelled = true;
    }
  }

  void drain() {
    std::unique_lock lk(mu);
    idle.wait_for(lk, options.drain, [&] { return in_flight.empty(); });
    closed = true;
  }

  struct InFlight {
    Json id;
    bool cancelled = false;
  };

  Handler& handler;
  ServeOptions options;
  asio::any_io_executor executor;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::thread reader;
  Writer writer;
  std::optional<std::string> negotiated;
  std::optional<Request> first_request;

  std::mutex mu;
  std::condition_variable idle;
  std::map<std::uint64_t, InFlight> in_flight;
  std::uint64_t next_slot = 0;
  bool closed = false;
};

RunningService::RunningService(std::shared_ptr<State> state) : state_(std::move(state)) {}
RunningService::RunningService(RunningService&&) noexcept = default;
RunningService& RunningService::operator=(RunningService&&) noexcept = default;
RunningService::~RunningService() = default;

Result<QuitReason, ServiceError> RunningService::wait() {
  auto& s = *state_;
  try {
    if (s.first_request) s.spawn(*std::exchange(s.first_request, std::nullopt));
    while (auto line = s.next_line()) {
      auto parsed = json::read(*line);
      if (!parsed) continue;
      auto message = decode_message(std::move(*parsed));
      if (auto* request = std::get_if<Request>(&message)) {
        s.spawn(std::move(*request));
      } else if (auto* note = std::get_if<Notification>(&message)) {
        if (note->method == kCancelled) s.cancel(note->params);
      } else if (auto* invalid = std::get_if<Invalid>(&message)) {
        s.writer.post(render_reply(invalid->id, invalid_request_error()));
      }
    }
    s.drain();
    s.writer.close();
    return QuitReason::InputClosed;
  } catch (...) {
    return fail(ServiceError{kServiceFailed, {exception_text(std::current_exception())}});
  }
}

Result<RunningService, ServiceError> serve(Handler& handler, std::shared_ptr<LineSource> input,
                                           std::shared_ptr<LineSink> output,
                                           asio::any_io_executor executor, ServeOptions options) {
  auto state = std::make_shared<RunningService::State>(handler, std::move(output), std::move(executor),
                                                       options);
  state->start_reader(std::move(input));
  auto& s = *state;
  auto answer = [&](const Json& id, const Reply& reply) -> Result<void, ServiceError> {
    auto written = s.writer.send(render_reply(id, reply));
    if (!written) return fail(ServiceError{kSendFailed, {written.error()}});
    return {};
  };
  for (;;) {
    auto line = s.next_line();
    if (!line) return fail(ServiceError{kConnectionClosed, {}});
    auto parsed = json::read(*line);
    if (!parsed) continue;
    auto message = decode_message(std::move(*parsed));
    if (auto* note = std::get_if<Notification>(&message)) {
      return fail(ServiceError{kExpectedInitialize + (kNotificationNamed + note->method), {}});
    }
    if (std::holds_alternative<Response>(message)) {
      return fail(ServiceError{std::string(kExpectedInitialize) + kAResponse, {}});
    }
    if (auto* invalid = std::get_if<Invalid>(&message)) {
      if (auto r = answer(invalid->id, invalid_request_error()); !r) return fail(std::move(r.error()));
      continue;
    }
    auto& request = std::get<Request>(message);
    Result<void, ServiceError> written;
    if (request.method == kPing) {
      written = answer(request.id, Json::object());
    } else if (request.method == kInitialize) {
      auto init = initialize(request, handler);
      written = answer(request.id, init.reply);
      if (written && init.version) {
        s.negotiated = std::move(init.version);
        return RunningService(std::move(state));
      }
    } else {
      // Clients that skip initialize say under which version and with which
      // capabilities they speak in every request.
      auto meta = read_meta(request.params);
      if (auto error = incomplete_meta_error(meta)) {
        written = answer(request.id, *error);
      } else if (!is_supported_version(*meta.version)) {
        written = answer(request.id, unsupported_version_error(*meta.version));
      } else if (request.method == kDiscover) {
        written = answer(request.id, discovery(handler));
      } else {
        s.first_request = std::move(request);
        return RunningService(std::move(state));
      }
    }
    if (!written) return fail(std::move(written.error()));
  }
}

}  // namespace wyn::mcp
