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
constexpr const char* kSendFailed = "failed to send an answer during the handshake";
constexpr const char* kServiceFailed = "the MCP service task failed";
constexpr const char* kWriterClosed = "the output is closed";

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The one writer of output: lines are never interleaved, and nothing is
// written on a runtime worker. Answers made on a worker are queued for the
// writer's own thread; the service thread writes its own answers in place
// when nothing is queued before them, which saves a thread hop per request.
class Writer {
 public:
  using Written = Result<void, std::string>;

  explicit Writer(std::shared_ptr<LineSink> sink)
      : sink_(std::move(sink)), thread_([this] { run(); }) {}
  ~Writer() { close(); }

  // From any thread: queue the line for the writer thread.
  void post(WireLine line) {
    std::lock_guard lk(mu_);
    if (closing_) return;
    queued_bytes_ += line.size();
    queue_.push_back({std::move(line), nullptr});
    cv_.notify_all();
  }

  // From a thread that may block (never a worker): write the line after what
  // is already queued, and say whether that worked.
  Written send(WireLine line) {
    std::unique_lock lk(mu_);
    if (closing_) return fail(std::string(kWriterClosed));
    if (queue_.empty() && !writing_) {
      writing_ = true;
      lk.unlock();
      auto written = write(line);
      lk.lock();
      writing_ = false;
      cv_.notify_all();
      return written;
    }
    auto done = std::make_shared<std::promise<Written>>();
    auto future = done->get_future();
    queued_bytes_ += line.size();
    queue_.push_back({std::move(line), done});
    cv_.notify_all();
    lk.unlock();
    return future.get();
  }

  // Blocks while more than kMaxQueuedBytes of answers wait to be written, so
  // a client that sends faster than it reads cannot make the server hold
  // every answer in memory: input is simply not read meanwhile.
  void wait_for_room() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closing_ || queued_bytes_ <= kMaxQueuedBytes; });
  }

  // Writes what is queued, then ends the thread.
  void close() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;

  struct Item {
    WireLine line;
    std::shared_ptr<std::promise<Written>> done;
  };

  Written write(const WireLine& line) {
    std::string_view parts[] = {
        line.head, line.shared ? std::string_view(*line.shared) : std::string_view(), line.tail};
    return sink_->write_line(parts);
  }

  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return !writing_ && (closing_ || !queue_.empty()); });
      if (queue_.empty()) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      lk.unlock();
      auto written = write(item.line);
      if (item.done) item.done->set_value(std::move(written));
      lk.lock();
      writing_ = false;
      queued_bytes_ -= item.line.size();
      cv_.notify_all();
    }
  }

  std::shared_ptr<LineSink> sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

struct RunningService::State : std::enable_shared_from_this<State> {
  State(Handler& h, std::shared_ptr<LineSource> in, std::shared_ptr<LineSink> output,
        asio::any_io_executor ex, ServeOptions o)
      : handler(h),
        options(o),
        executor(std::move(ex)),
        input(std::move(in)),
        writer(std::move(output)) {}

  ~State() { writer.close(); }

  std::optional<std::string> next_line() {
    writer.wait_for_room();
    return input->next_line();
  }

  // Requests that need no coroutine of the handler are answered at once on
  // this thread; tools/call runs as a coroutine of its own on the runtime.
  void handle(Request request) {
    auto rules = check_request(request, negotiated);
    if (!rules) {
      answer(request.id, rules.error());
      return;
    }
    auto next = dispatch(request, *rules, handler);
    if (auto* call = std::get_if<ToolCallRequest>(&next)) {
      spawn(std::move(request.id), std::move(*call), *rules);
      return;
    }
    answer(request.id, std::get<Reply>(next));
  }

  void answer(const Json& id, const Reply& reply) {
    // After the handshake a lost answer ends nothing: the client may still
    // read the next one.
    (void)writer.send(render_reply(id, reply));
  }

  void spawn(Json id, ToolCallRequest call, Rules rules) {
    std::uint64_t slot = 0;
    {
      std::lock_guard lk(mu);
      slot = next_slot++;
      in_flight.emplace(slot, InFlight{id});
    }
    auto self = shared_from_this();
    auto on_exception = [self, slot, id](std::exception_ptr e) {
      if (!e) return;
      self->complete(slot, render_reply(id, request_failed_error(exception_text(e))));
    };
    asio::co_spawn(executor, run_tool(self, slot, std::move(id), std::move(call), rules),
                   std::move(on_exception));
  }

  static asio::awaitable<void> run_tool(std::shared_ptr<State> self, std::uint64_t slot, Json id,
                                        ToolCallRequest call, Rules rules) {
    auto outcome =
        co_await self->handler.call_tool(std::move(call.name), std::move(call.arguments));
    self->complete(slot, render_reply(id, finish_tool_call(std::move(outcome), rules)));
  }

  // Answers are written as they finish; a cancelled request's answer, and
  // one that finishes after the drain, is dropped.
  void complete(std::uint64_t slot, WireLine line) {
    std::lock_guard lk(mu);
    auto it = in_flight.find(slot);
    if (it == in_flight.end()) return;
    bool dropped = closed || it->second.cancelled;
    in_flight.erase(it);
    if (!dropped) writer.post(std::move(line));
    if (in_flight.empty()) idle.notify_all();
  }

  void cancel(const Json& id) {
    std::lock_guard lk(mu);
    for (auto& [slot, request] : in_flight) {
      if (request.id == id) request.cancelled = true;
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
  std::shared_ptr<LineSource> input;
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

Result<void, ServiceError> RunningService::wait() {
  auto& s = *state_;
  try {
    if (s.first_request) s.handle(*std::exchange(s.first_request, std::nullopt));
    while (auto line = s.next_line()) {
      auto parsed = json::read(*line);
      if (!parsed) continue;
      auto message = decode_message(std::move(*parsed));
      if (auto* request = std::get_if<Request>(&message)) {
        s.handle(std::move(*request));
      } else if (auto* note = std::get_if<Notification>(&message)) {
        if (auto id = cancelled_request(*note)) s.cancel(*id);
      } else if (auto* invalid = std::get_if<Invalid>(&message)) {
        s.answer(invalid->id, invalid_request_error());
      }
    }
    s.drain();
    s.writer.close();
    return {};
  } catch (...) {
    return fail(ServiceError{kServiceFailed, {exception_text(std::current_exception())}});
  }
}

Result<RunningService, ServiceError> serve(Handler& handler, std::shared_ptr<LineSource> input,
                                           std::shared_ptr<LineSink> output,
                                           asio::any_io_executor executor, ServeOptions options) {
  std::shared_ptr<RunningService::State> state;
  try {
    state = std::make_shared<RunningService::State>(handler, std::move(input), std::move(output),
                                                    std::move(executor), options);
  } catch (...) {
    // Out of threads (the writer's) or memory: the service never started.
    return fail(ServiceError{kServiceFailed, {exception_text(std::current_exception())}});
  }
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
    auto step = handshake_step(decode_message(std::move(*parsed)), handler);
    if (auto* refused = std::get_if<Refused>(&step))
      return fail(ServiceError{std::move(refused->reason), {}});
    if (auto* skipped = std::get_if<Skipped>(&step)) {
      s.first_request = std::move(skipped->first);
      return RunningService(std::move(state));
    }
    if (auto* answered = std::get_if<Answered>(&step)) {
      if (auto r = answer(answered->id, answered->reply); !r) return fail(std::move(r.error()));
      continue;
    }
    auto& initialized = std::get<Initialized>(step);
    if (auto r = answer(initialized.id, initialized.reply); !r) return fail(std::move(r.error()));
    s.negotiated = std::move(initialized.version);
    return RunningService(std::move(state));
  }
}

}  // namespace wyn::mcp
