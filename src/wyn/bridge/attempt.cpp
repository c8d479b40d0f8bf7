/*
 * Accepts and greets the agent, and carries one call over the current connection in up to three
 * attempts. accept_connection polls the non-blocking listener and, when nothing is waiting, races
 * the listener's readiness against one timer set for the whole limit. accept_agent then upgrades,
 * reads the hello, checks it against the token and sends the ready frame. serve_request gives the
 * call a fresh id, renders its frame once and reuses it for every attempt, greeting a new
 * connection whenever the Link holds none. A transport failure drops the connection and moves on
 * to the next attempt; a failed greeting ends the call.
 */
#include "wyn/bridge/attempt.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <variant>

#include "base/errno_text.hpp"
#include "base/format.hpp"
#include "wyn/bridge/agent_frames.hpp"
#include "wyn/bridge/error_texts.hpp"
#include "wyn/bridge/socket.hpp"

namespace wyn::bridge {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;

// Attempts per call, the first included.
constexpr int kAttempts = 3;

awaitable<Result<tcp::socket, AgentError>> accept_connection(tcp::acceptor& listener,
                                                             Duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  timer.expires_after(limit);
  // The timer is set once, before the loop, so wake-ups that find nothing to accept do not extend
  // the limit.
  for (;;) {
    // Tried before waiting, so a connection already queued is taken at once; the non-blocking
    // listener gives EAGAIN instead of blocking the thread.
    int fd = accept_cloexec(listener.native_handle());
    if (fd >= 0) {
      tcp::socket socket(ex);
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd, ec);
      // The socket did not take the descriptor when assign failed, so it is closed here by hand.
      if (ec) {
        ::close(fd);
        co_return fail(AgentError::Disconnected(format_text(kAcceptFailed, ec.message())));
      }
      co_return std::move(socket);
    }
    int err = errno;
    // Only "nothing waiting" and an interrupted call lead to another wait; any other accept error
    // ends the greeting.
    if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      co_return fail(AgentError::Disconnected(format_text(kAcceptFailed, errno_text(err))));
    }
    // Whichever wait finishes first wins and the other is cancelled; index 1 means the timer fired
    // before the listener became readable.
    auto woke = co_await (listener.async_wait(tcp::acceptor::wait_read, kTuple) ||
                          timer.async_wait(kTuple));
    if (woke.index() == 1) co_return fail(AgentError::Disconnected(std::string(kAcceptTimedOut)));
    if (auto [ec] = std::get<0>(woke); ec) {
      co_return fail(AgentError::Disconnected(format_text(kAcceptFailed, ec.message())));
    }
  }
}

// How one attempt of a call ended: with the call's outcome, or with the
// transport failure that sends the call to its next attempt.
struct AttemptEnd {
  std::optional<Result<Json, AgentError>> outcome;
  std::optional<AgentError> failure;
};

awaitable<AttemptEnd> attempt_call(Connection& connection, std::string_view frame,
                                   std::uint64_t id) {
  // A failed send counts as a transport failure, so the call goes on to its next attempt.
  if (auto ec = co_await connection.send_text(frame)) {
    co_return AttemptEnd{std::nullopt,
                         AgentError::Disconnected(format_text(kSendFailed, ec.message()))};
  }
  for (;;) {
    // Each read gets the connection's io_timeout afresh; a text for which result_for_call yields
    // nothing is read past, so every unrelated message also restarts the limit.
    auto text = co_await connection.read_text(kResultTimedOut);
    if (!text) co_return AttemptEnd{std::nullopt, std::move(text).error()};
    if (auto outcome = result_for_call(*text, id))
      co_return AttemptEnd{std::move(outcome), std::nullopt};
  }
}

}  // namespace

awaitable<Result<GreetedAgent, AgentError>> accept_agent(Duration accept_limit, Duration io_timeout,
                                                         tcp::acceptor& listener,
                                                         std::string_view token) {
  auto socket = co_await accept_connection(listener, accept_limit);
  if (!socket) co_return fail(std::move(socket).error());
  // From here io_timeout bounds the upgrade, the hello read and every later read on this
  // connection.
  Connection connection(std::move(*socket), io_timeout);
  if (auto upgraded = co_await connection.upgrade(); !upgraded) {
    co_return fail(std::move(upgraded).error());
  }
  auto text = co_await connection.read_text(kHelloTimedOut);
  if (!text) co_return fail(std::move(text).error());
  auto route = accept_hello(*text, token);
  if (!route) co_return fail(std::move(route).error());
  // The ready frame goes out only after the hello has passed the token check; failing to send it
  // fails the whole greeting.
  if (auto ec = co_await connection.send_text(kReadyFrame)) {
    co_return fail(AgentError::Disconnected(format_text(kSendReadyFailed, ec.message())));
  }
  co_return GreetedAgent{std::move(connection), std::move(*route)};
}

awaitable<Result<Json, AgentError>> serve_request(Link& link, std::string method, Json args) {
  // The id is taken once per call, so all attempts send the same frame under the same id: last_id
  // 4 gives id 5 to each attempt.
  const std::uint64_t id = ++link.last_id;
  const std::string frame = render_call({id, std::move(method), std::move(args)});
  // Overwritten before the final return can be reached, since reaching it takes kAttempts failed
  // attempts.
  AgentError last = AgentError::Disconnected("");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!link.connection) {
      // A failed reconnection returns at once and uses none of the remaining attempts; the new
      // hello's route is not kept.
      auto again =
          co_await accept_agent(link.reconnect_timeout, link.io_timeout, link.listener, link.token);
      if (!again) co_return fail(std::move(again).error());
      link.connection = std::move(again->connection);
    }
    auto end = co_await attempt_call(*link.connection, frame, id);
    if (end.outcome) co_return std::move(*end.outcome);
    last = std::move(*end.failure);
    // Dropping the Connection closes its socket, so the next attempt starts by greeting a new
    // connection.
    link.connection.reset();
  }
  co_return fail(std::move(last));
}

}  // namespace wyn::bridge
