/*
 * Runs a loopback WebSocket bridge to the application's automation agent on a detached thread that
 * has its own single-threaded io_context. start_agent_ws opens a listening socket on a
 * kernel-chosen port and moves it, the token and the timeouts into the thread. The caller keeps an
 * AgentHandle: its sender feeds a bounded request queue, and its ready slot yields the outcome of
 * the first connection. The thread accepts and greets the agent, then serves queued calls one at a
 * time, re-accepting the agent after a transport failure. Callers block, with deadlines, on
 * one-shot channels for the ready report (wait_connected) and for each reply (agent_call).
 */
#include "wyn/agent_ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "wyn/agent_frames.hpp"

namespace wyn {
namespace {

constexpr std::string_view kDisconnectedPrefix = "WYN agent disconnected: ";
constexpr std::string_view kJsEvalPrefix = "JS eval error: ";
constexpr std::string_view kTimeoutPrefix = "timeout: ";

constexpr std::string_view kOperationStalled = "operation stalled: ";
constexpr std::string_view kTaskGone = "ws task gone";
constexpr std::string_view kAlreadyWaited = "wait_connected already called";
constexpr std::string_view kNeverConnected =
    "WYN launched but its automation agent never connected";

constexpr std::string_view kRuntimeFailed = "ws runtime: ";
constexpr std::string_view kListenerFailed = "listener: ";
constexpr std::string_view kAcceptTimedOut = "accept timed out";
constexpr std::string_view kAcceptFailed = "accept: ";
constexpr std::string_view kUpgradeTimedOut = "ws upgrade timed out";
constexpr std::string_view kUpgradeFailed = "ws upgrade: ";
constexpr std::string_view kHelloTimedOut = "read timed out";
constexpr std::string_view kResultTimedOut = "op timed out";
constexpr std::string_view kStreamClosed = "stream closed";
constexpr std::string_view kRecvFailed = "recv: ";
constexpr std::string_view kCloseFrame = "close frame";
constexpr std::string_view kSendReadyFailed = "send ready: ";
constexpr std::string_view kSendFailed = "send: ";

constexpr char kThreadName[] = "wyn-ws-agent";
// At most eight requests wait in the queue. A ninth caller blocks inside RequestQueue::send until
// the bridge takes one.
constexpr std::size_t kQueueCapacity = 8;
// The total number of sends per call. Every attempt after the first runs on a freshly accepted
// connection.
constexpr int kAttempts = 3;
// 64 MiB. A larger incoming message makes the read fail, and that failure is reported as a
// disconnect.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;
// Caps how much of the method name appears in a stall error.
constexpr std::size_t kMethodCharsShown = 80;

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(Duration d) {
  auto now = Clock::now();
  // Saturates instead of overflowing. A duration too large to add to now yields the largest time
  // point, so the wait has no practical deadline.
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + d;
}

std::string concat(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

// The first `n` characters of a UTF-8 text; a multi-byte character is
// never cut.
std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) never start a character, so a cut happens only at a lead byte.
    // Example: "héllo" with n=2. 'h' counts 1, the lead byte of é counts 2, its continuation is
    // skipped, and at 'l' chars==2, so "hé" (3 bytes) is returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

std::string format_agent_error(const AgentError& e) {
  switch (e.kind()) {
    case AgentError::Kind::Disconnected: return concat(kDisconnectedPrefix, e.text());
    case AgentError::Kind::JsEval: return concat(kJsEvalPrefix, e.text());
    case AgentError::Kind::Timeout: return concat(kTimeoutPrefix, e.text());
    case AgentError::Kind::Other: break;
  }
  return e.text();
}

namespace detail {

// A channel for one message. The receiver learns at once when the sender
// goes away without sending, so nobody waits for an answer that cannot come.
template <class T>
class OneShot {
 public:
  // Only the first value is kept, and nothing is accepted once closed. A second send, or a send
  // after close, is dropped without notice.
  void send(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_ || closed_) return;
      value_.emplace(std::move(value));
    }
    // Notifying after the lock is released means woken waiters do not immediately block on the
    // mutex.
    cv_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // No value: the deadline passed or the sender went away empty-handed.
  std::optional<T> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    // Wakes on a value, on close or at the deadline. A value sent before close is still returned,
    // because value_ is checked before closed_.
    cv_.wait_until(lock, deadline, [&] { return value_.has_value() || closed_; });
    if (!value_) return std::nullopt;
    // Exchanging empties the slot, so a second wait on the same channel finds nothing.
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

// A move-only handle that sends at most once. Both send and destruction drop the shared state, so
// a sender destroyed without sending closes the channel and wakes its waiter empty-handed.
template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShot<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      // The old state is released before the new one is taken, so any channel this sender still
      // held is closed, not leaked open.
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneShotSender() { release(); }

  void send(T value) {
    if (state_) std::exchange(state_, nullptr)->send(std::move(value));
  }

 private:
  void release() {
    if (state_) std::exchange(state_, nullptr)->close();
  }
  std::shared_ptr<OneShot<T>> state_;
};

using Reply = Result<Json, AgentError>;

// Carries its own reply channel. If the request is destroyed anywhere before it is answered, the
// sender's destructor closes that channel and the caller stops waiting.
struct AgentRequest {
  OneShotSender<Reply> reply;
  std::string method;
  Json args;
};

// The outcome of the agent's first connection.
struct ReadyReport {
  // route is meaningful only when connected is true, and failure only when it is false.
  bool connected = false;
  std::optional<std::string> route;
  std::string failure;
};

// Bounded, first in first out. A full queue blocks its senders; the bridge
// alone receives.
class RequestQueue {
 public:
  // False: the bridge has ended; the request was not taken.
  bool send(AgentRequest&& request) {
    std::unique_lock lock(mu_);
    // Blocks only while kQueueCapacity items are queued and the bridge is alive. close_receiver
    // wakes every blocked sender, and each then returns false.
    not_full_.wait(lock, [&] { return receiver_gone_ || items_.size() < kQueueCapacity; });
    if (receiver_gone_) return false;
    items_.push_back(std::move(request));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  // No value: every sender is gone and nothing is left to serve.
  std::optional<AgentRequest> receive() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return senders_gone_ || !items_.empty(); });
    // Items still queued are handed out after the senders are gone. Only an empty queue ends the
    // bridge's loop.
    if (items_.empty()) return std::nullopt;
    AgentRequest request = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return request;
  }

  void close_senders() {
    {
      std::lock_guard lock(mu_);
      senders_gone_ = true;
    }
    not_empty_.notify_all();
  }

  // Requests still waiting are dropped, which tells their callers at once.
  void close_receiver() {
    std::deque<AgentRequest> dropped;
    {
      std::lock_guard lock(mu_);
      receiver_gone_ = true;
      // The swap happens under the lock, and the local deque dies after the lock is released. The
      // dropped requests, whose reply senders close their channels, are therefore destroyed
      // outside the mutex.
      dropped.swap(items_);
    }
    not_full_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<AgentRequest> items_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

// Non-copyable and shared through AgentHandle. When its last owner destroys it, close_senders lets
// the bridge's receive loop end once the queue is drained, which ends the thread.
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  RequestSender(const RequestSender&) = delete;
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender() { queue_->close_senders(); }

  bool send(AgentRequest&& request) { return queue_->send(std::move(request)); }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

// Owned by the thread's arguments. close can run early, as it does after a failed first
// connection, and the destructor then does nothing more because queue_ is already null.
class RequestReceiver {
 public:
  explicit RequestReceiver(std::shared_ptr<RequestQueue> queue) : queue_(std::move(queue)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  ~RequestReceiver() { close(); }

  std::optional<AgentRequest> receive() { return queue_->receive(); }
  void close() {
    if (queue_) std::exchange(queue_, nullptr)->close_receiver();
  }

 private:
  std::shared_ptr<RequestQueue> queue_;
};

// The ready report can be awaited only once. The first take hands out the channel, later takes get
// null, and the mutex keeps two concurrent callers from both receiving it.
class ReadySlot {
 public:
  explicit ReadySlot(std::shared_ptr<OneShot<ReadyReport>> receiver)
      : receiver_(std::move(receiver)) {}

  std::shared_ptr<OneShot<ReadyReport>> take() {
    std::lock_guard lock(mu_);
    return std::exchange(receiver_, nullptr);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<OneShot<ReadyReport>> receiver_;
};

}  // namespace detail

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using asio::awaitable;
using detail::AgentRequest;
using detail::ReadyReport;

// A completion token that returns errors in a tuple instead of throwing, so every failure below is
// inspected as a value.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Owns a raw descriptor until release hands it to an asio object. Moving leaves -1 behind, so the
// descriptor is closed exactly once.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Descriptors are close-on-exec from the start, so that a child process
// started by another thread at the same moment never inherits one.
[[maybe_unused]] bool make_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

int accept_cloexec(int listener) {
#ifdef __linux__
  // On Linux the flag is set by the accept itself. Elsewhere it is set right afterwards, and
  // SO_NOSIGPIPE is requested where defined, so that writing to a closed peer returns an error
  // instead of raising a signal.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return fd;
  if (!make_cloexec(fd)) {
    // errno is saved across close, so the caller sees the fcntl failure rather than anything close
    // left behind.
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
#endif
}

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Result<Listener, std::string> open_listener() {
#ifdef SOCK_CLOEXEC
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text(errno));
#else
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() < 0 || !make_cloexec(fd.get())) return fail(errno_text(errno));
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return fail(errno_text(errno));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(errno_text(errno));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(errno_text(errno));
  }
  return Listener{std::move(fd), ntohs(addr.sin_port)};
}

// The upgrade response without its header lines named Server: Beast adds
// that field after every decorator has run, and the agent is to see no
// header that the handshake itself does not need.
std::string without_server_field(std::string_view text) {
  // Keeps the status line and every header line that does not start with "server:"
  // (case-insensitive). It stops at the blank line, and the blank line and anything after it are
  // appended unchanged. Example: "HTTP/1.1 101 …\r\nServer: x\r\nUpgrade: websocket\r\n\r\n" loses
  // only its Server line.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool status_line = true;
  while (pos < text.size()) {
    auto eol = text.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    auto line = text.substr(pos, eol - pos);
    if (line.empty()) break;
    constexpr std::string_view kName = "server:";
    bool server = !status_line && line.size() >= kName.size() &&
                  beast::iequals(line.substr(0, kName.size()), kName);
    if (!server) out.append(text.substr(pos, eol + 2 - pos));
    status_line = false;
    pos = eol + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// The websocket's next layer: a tcp_stream (whose expiry gives every phase
// its time limit) that writes the upgrade response without a Server field,
// and whose teardown drops the connection at once, where Beast's own would
// wait without a limit for the agent to end the TCP stream.
class AgentStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit AgentStream(tcp::socket socket) : inner_(std::move(socket)) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  beast::tcp_stream& next_layer() noexcept { return inner_; }
  const beast::tcp_stream& next_layer() const noexcept { return inner_; }
  void end_handshake() { handshake_ = false; }

  template <class MutableBuffers, class ReadToken>
  auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
    return inner_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBuffers, class WriteToken>
  auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
    return asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (!handshake_) {
            inner_.async_write_some(buffers, std::move(handler));
            return;
          }
          // During the handshake the whole buffer sequence is copied, rewritten as one string and
          // written in full. Beast is then told that the original byte count was consumed, because
          // the rewritten string is shorter than what Beast handed over. The lambda captures whole
          // to keep it alive until the write ends.
          auto whole = std::make_shared<std::string>(beast::buffer_bytes(buffers), '\0');
          asio::buffer_copy(asio::buffer(*whole), buffers);
          const std::size_t consumed = whole->size();
          *whole = without_server_field(*whole);
          asio::async_write(inner_, asio::buffer(*whole),
                            [whole, consumed, handler = std::move(handler)](
                                error_code ec, std::size_t) mutable {
                              // On error no bytes are reported as consumed.
                              std::move(handler)(ec, ec ? 0 : consumed);
                            });
        },
        token, buffers);
  }

 private:
  beast::tcp_stream inner_;
  bool handshake_ = true;
};

// Found by argument-dependent lookup when Beast tears down a websocket over AgentStream.
// Completing through post keeps the handler from running inside the call that started the
// teardown.
template <class TeardownHandler>
void async_teardown(beast::role_type, AgentStream& stream, TeardownHandler&& handler) {
  stream.next_layer().close();
  asio::post(stream.get_executor(),
             beast::bind_front_handler(std::forward<TeardownHandler>(handler), error_code{}));
}

// One accepted, upgraded connection. Pings are answered by Beast while a
// read is in progress; every control message starts a new read limit.
class Connection {
 public:
  Connection(tcp::socket socket, Duration io_timeout)
      : ws_(std::move(socket)), io_timeout_(io_timeout) {
    ws_.read_message_max(kMaxMessageBytes);
    // A close frame only sets a flag, which read_text checks once the read returns. Pings and
    // pongs push the read deadline out by another io_timeout, so an agent that keeps pinging
    // during a long call is not timed out.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) {
        close_seen_ = true;
        return;
      }
      beast::get_lowest_layer(ws_).expires_after(io_timeout_);
    });
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Beast's stream state can outlive the stream until queued handlers run,
  // and an idle bridge runs none: the socket is closed here, at once.
  ~Connection() { beast::get_lowest_layer(ws_).close(); }

  awaitable<Result<void, AgentError>> upgrade() {
    beast::get_lowest_layer(ws_).expires_after(io_timeout_);
    auto [ec] = co_await ws_.async_accept(kTuple);
    // The Server-field rewrite stops here whether the handshake succeeded or not, so every later
    // frame is written unaltered.
    ws_.next_layer().end_handshake();
    if (ec == beast::error::timeout) co_return fail(AgentError::Disconnected(std::string(kUpgradeTimedOut)));
    if (ec) co_return fail(AgentError::Disconnected(concat(kUpgradeFailed, ec.message())));
    co_return Result<void, AgentError>();
  }

  // The next text message; binary messages are skipped. The text stays
  // valid until the next read.
  awaitable<Result<std::string_view, AgentError>> read_text(std::string_view timeout_text) {
    for (;;) {
      // Clearing the buffer makes the returned view cover only this message. It also invalidates
      // the view returned by the previous read.
      buffer_.clear();
      beast::get_lowest_layer(ws_).expires_after(io_timeout_);
      auto [ec, size] = co_await ws_.async_read(buffer_, kTuple);
      // close_seen_ is checked before the error code, so a received close frame is always reported
      // as such, whatever error the read returned.
      if (close_seen_) co_return fail(AgentError::Disconnected(std::string(kCloseFrame)));
      if (ec == beast::error::timeout) co_return fail(AgentError::Disconnected(std::string(timeout_text)));
      if (ec == asio::error::eof) co_return fail(AgentError::Disconnected(std::string(kStreamClosed)));
      if (ec) co_return fail(AgentError::Disconnected(concat(kRecvFailed, ec.message())));
      // A binary message is skipped, and the loop re-arms the read limit for the next message.
      if (!ws_.got_text()) continue;
      auto data = buffer_.cdata();
      co_return std::string_view(static_cast<const char*>(data.data()), data.size());
    }
  }

  // Sending has no limit of its own.
  awaitable<error_code> send_text(std::string_view text) {
    // Clears any read deadline left on the socket, so a write to a slow agent is not cut off. The
    // next read_text sets a new deadline.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text.data(), text.size()), kTuple);
    co_return ec;
  }

 private:
  websocket::stream<AgentStream> ws_;
  Duration io_timeout_;
  beast::flat_buffer buffer_;
  bool close_seen_ = false;
};

struct GreetedAgent {
  std::unique_ptr<Connection> connection;
  std::optional<std::string> route;
};

// The timer is armed once, before the loop. limit therefore bounds the whole wait across retried
// accepts and spurious wake-ups, not each individual wait.
awaitable<Result<tcp::socket, AgentError>> accept_connection(tcp::acceptor& listener,
                                                             Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  for (;;) {
    int fd = accept_cloexec(listener.native_handle());
    if (fd >= 0) {
      tcp::socket socket(ex);
      error_code ec;
      socket.assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        co_return fail(AgentError::Disconnected(concat(kAcceptFailed, ec.message())));
      }
      co_return std::move(socket);
    }
    int err = errno;
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      co_return fail(AgentError::Disconnected(concat(kAcceptFailed, errno_text(err))));
    }
    auto woke = co_await (listener.async_wait(tcp::acceptor::wait_read, kTuple) ||
                          timer.async_wait(kTuple));
    // Index 1 means the timer finished first. The || operator cancels the other wait.
    if (woke.index() == 1) co_return fail(AgentError::Disconnected(std::string(kAcceptTimedOut)));
    if (auto [ec] = std::get<0>(woke); ec) {
      co_return fail(AgentError::Disconnected(concat(kAcceptFailed, ec.message())));
    }
  }
}

awaitable<Result<GreetedAgent, AgentError>> accept_agent(Duration accept_limit, Duration io_timeout,
                                                         tcp::acceptor& listener,
                                                         std::string_view token) {
  auto socket = co_await accept_connection(listener, accept_limit);
  if (!socket) co_return fail(std::move(socket).error());
  auto connection = std::make_unique<Connection>(std::move(*socket), io_timeout);
  if (auto upgraded = co_await connection->upgrade(); !upgraded) {
    co_return fail(std::move(upgraded).error());
  }
  auto text = co_await connection->read_text(kHelloTimedOut);
  if (!text) co_return fail(std::move(text).error());
  // The first text message must pass accept_hello against the token. Its error ends this accept,
  // and the ready frame is sent only after it passes.
  auto route = accept_hello(*text, token);
  if (!route) co_return fail(std::move(route).error());
  if (auto ec = co_await connection->send_text(kReadyFrame)) {
    co_return fail(AgentError::Disconnected(concat(kSendReadyFailed, ec.message())));
  }
  co_return GreetedAgent{std::move(connection), std::move(*route)};
}

// How one attempt of a call ended: with the call's outcome, or with the
// transport failure that sends the call to its next attempt.
struct AttemptEnd {
  std::optional<detail::Reply> outcome;
  std::optional<AgentError> failure;
};

// Reads until result_for_call matches a message to this id, skipping every message it does not
// match. Each read restarts io_timeout, so skipped messages keep extending the wait.
awaitable<AttemptEnd> attempt_call(Connection& connection, std::string_view frame,
                                   std::uint64_t id) {
  if (auto ec = co_await connection.send_text(frame)) {
    co_return AttemptEnd{std::nullopt, AgentError::Disconnected(concat(kSendFailed, ec.message()))};
  }
  for (;;) {
    auto text = co_await connection.read_text(kResultTimedOut);
    if (!text) co_return AttemptEnd{std::nullopt, std::move(text).error()};
    if (auto outcome = result_for_call(*text, id)) co_return AttemptEnd{std::move(outcome), std::nullopt};
  }
}

// Moved into the thread whole. The caller's side keeps only the other ends of the two channels.
struct AgentThreadArgs {
  detail::OneShotSender<ReadyReport> ready;
  std::string token;
  Duration connect_timeout;
  Duration io_timeout;
  Duration reconnect_timeout;
  detail::RequestReceiver requests;
  UniqueFd listener;
};

// What the serve loop keeps between calls.
struct Bridge {
  tcp::acceptor& listener;
  const AgentThreadArgs& args;
  std::unique_ptr<Connection> connection;
  // Advanced once per request, not per attempt, so a retry resends the same frame with the same
  // id.
  std::uint64_t last_id = 0;
};

awaitable<detail::Reply> serve_request(Bridge& bridge, AgentRequest& request) {
  const std::uint64_t id = ++bridge.last_id;
  const std::string frame = render_call({id, std::move(request.method), std::move(request.args)});
  // Overwritten by every failed attempt, so a call that runs out of attempts fails with the last
  // transport error.
  AgentError last = AgentError::Disconnected("");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A missing connection is re-accepted within reconnect_timeout. If the agent does not return
    // in time, the call fails at once without using its remaining attempts.
    if (!bridge.connection) {
      auto again = co_await accept_agent(bridge.args.reconnect_timeout, bridge.args.io_timeout,
                                         bridge.listener, bridge.args.token);
      if (!again) co_return fail(std::move(again).error());
      bridge.connection = std::move(again->connection);
    }
    auto end = co_await attempt_call(*bridge.connection, frame, id);
    if (end.outcome) co_return std::move(*end.outcome);
    last = std::move(*end.failure);
    // Any transport failure discards the connection. Example: the first send fails, the agent
    // reconnects, and the same frame is sent again, for up to kAttempts sends in all.
    bridge.connection.reset();
  }
  co_return fail(std::move(last));
}

// A failed first connection ends the bridge. The queue is closed before the
// report goes out, so that a caller who read the report and then calls
// learns at once that the bridge is gone.
void end_before_first_connection(AgentThreadArgs& args, std::string failure) {
  args.requests.close();
  args.ready.send(ReadyReport{false, std::nullopt, std::move(failure)});
}

awaitable<void> serve_agent_ws(AgentThreadArgs args) {
  auto ex = co_await asio::this_coro::executor;
  tcp::acceptor listener(ex);
  error_code ec;
  listener.assign(tcp::v4(), args.listener.get(), ec);
  if (ec) {
    end_before_first_connection(args, concat(kListenerFailed, ec.message()));
    co_return;
  }
  // Released only after assign succeeded, since the acceptor now owns the descriptor. On failure,
  // UniqueFd still closes it when args is destroyed.
  args.listener.release();

  auto first = co_await accept_agent(args.connect_timeout, args.io_timeout, listener, args.token);
  if (!first) {
    listener.close(ec);
    end_before_first_connection(args, std::move(first).error().text());
    co_return;
  }
  // The ready report goes out only after the token was accepted and the ready frame was sent.
  args.ready.send(ReadyReport{true, std::move(first->route), {}});

  Bridge bridge{listener, args, std::move(first->connection)};
  // Between calls nothing is read: the thread sleeps here until a request
  // comes or the last handle is gone.
  while (auto request = args.requests.receive()) {
    auto outcome = co_await serve_request(bridge, *request);
    // A caller that has already timed out no longer waits. The value is then stored in the channel
    // and freed together with it.
    request->reply.send(std::move(outcome));
  }
  // Reached once every handle's sender is gone and the queue is empty. Closing the connection and
  // the listener here ends the io_context's work, so the thread returns.
  bridge.connection.reset();
  listener.close(ec);
}

void name_this_thread() {
#ifdef __APPLE__
  pthread_setname_np(kThreadName);
#else
  pthread_setname_np(pthread_self(), kThreadName);
#endif
}

void run_agent_ws_thread(AgentThreadArgs args) {
  name_this_thread();
  // Building the io_context can throw. Constructing it inside optional lets that failure be caught
  // on its own and reported through the ready channel.
  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    end_before_first_connection(args, concat(kRuntimeFailed, e.what()));
    return;
  }
  // An exception escaping the body can only be a broken invariant or
  // exhausted memory; the channels then close, which every waiter sees.
  try {
    // The completion handler discards any exception. When the coroutine ends, its frame, which
    // holds args, is destroyed, and the reply sender and request receiver inside it close both
    // channels for every waiter.
    asio::co_spawn(*io, serve_agent_ws(std::move(args)), [](std::exception_ptr) {});
    io->run();
  } catch (...) {
  }
}

}  // namespace

// Returns the handle together with the chosen port. The detached thread ends on its own when the
// first connection fails or when the last sender is destroyed and the queue is drained.
Result<StartedBridge, std::string> start_agent_ws(std::string token, Duration connect_timeout,
                                                  Duration io_timeout, Duration reconnect_timeout) {
  auto listener = open_listener();
  if (!listener) return fail(std::move(listener).error());
  const std::uint16_t port = listener->port;

  auto queue = std::make_shared<detail::RequestQueue>();
  auto ready = std::make_shared<detail::OneShot<ReadyReport>>();
  AgentHandle handle{std::make_shared<detail::RequestSender>(queue),
                     std::make_shared<detail::ReadySlot>(ready)};
  AgentThreadArgs args{detail::OneShotSender<ReadyReport>(ready),
                       std::move(token),
                       connect_timeout,
                       io_timeout,
                       reconnect_timeout,
                       detail::RequestReceiver(std::move(queue)),
                       std::move(listener->fd)};
  try {
    // If the thread cannot be started, the system error text is returned and the handle is dropped
    // with this frame.
    std::thread(run_agent_ws_thread, std::move(args)).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return StartedBridge{std::move(handle), port};
}

Result<Json, AgentError> agent_call(const AgentHandle& handle, std::string_view method,
                                    const Json& args, Duration reply_timeout) {
  // Shared by the caller and the request. The bridge's sender keeps it alive even after this
  // function has returned.
  auto reply = std::make_shared<detail::OneShot<detail::Reply>>();
  AgentRequest request{detail::OneShotSender<detail::Reply>(reply), std::string(method), args};
  // send returns false once the bridge has ended, and the request was then never queued.
  if (!handle.requests || !handle.requests->send(std::move(request))) {
    return fail(AgentError::Disconnected(std::string(kTaskGone)));
  }
  // If the bridge ends while this call waits, the dropped request closes the channel and
  // wait_until returns at once with no value. That case, like a passed deadline, is reported as a
  // stall.
  if (auto answer = reply->wait_until(deadline_after(reply_timeout))) return std::move(*answer);
  // A method name longer than 80 characters appears truncated at a character boundary.
  return fail(AgentError::Timeout(concat(kOperationStalled, first_chars(method, kMethodCharsShown))));
}

Result<std::optional<std::string>, AgentError> wait_connected(const AgentHandle& handle,
                                                              Duration timeout) {
  // A default-constructed handle has no ready slot.
  if (!handle.ready_report) return fail(AgentError::Disconnected(std::string(kNeverConnected)));
  auto receiver = handle.ready_report->take();
  // Only the first call gets the channel, so a second call fails at once.
  if (!receiver) return fail(AgentError::Other(std::string(kAlreadyWaited)));
  auto report = receiver->wait_until(deadline_after(timeout));
  // No report means either the deadline passed or the thread ended without sending one.
  if (!report) return fail(AgentError::Disconnected(std::string(kNeverConnected)));
  if (!report->connected) return fail(AgentError::Disconnected(std::move(report->failure)));
  return std::move(report->route);
}

}  // namespace wyn
