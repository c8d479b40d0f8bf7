/*
 * Runs the agent WebSocket bridge on a detached thread with a single-threaded asio context.
 * start_agent_ws opens the listener, builds the request queue and a one-shot ready report, then
 * moves the receiving queue end and the report sender into the thread. The thread accepts the
 * first connection and reports its route or failure through the ready report. It then serves
 * queued requests one at a time over a Link until receive yields nothing. Callers use
 * wait_connected once to learn how the first connection went, and agent_call to send a request and
 * block until its reply or a deadline.
 */
#include "wyn/bridge/agent_ws.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include <pthread.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.hpp"
#include "base/utf8.hpp"
#include "wyn/bridge/attempt.hpp"
#include "wyn/bridge/error_texts.hpp"
#include "wyn/bridge/request_queue.hpp"
#include "wyn/bridge/socket.hpp"

namespace wyn {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using bridge::AgentReply;
using bridge::AgentRequest;
using bridge::ReadyReport;

constexpr char kThreadName[] = "wyn-ws-agent";
constexpr std::size_t kMethodCharsShown = 80;

// The first `n` characters of a UTF-8 text; a multi-byte character is
// never cut.
std::string_view first_chars(std::string_view text, std::size_t n) {
  // Counts only lead bytes and cuts before the lead byte of character n+1. For "héllo" with n = 2,
  // lead bytes sit at 0, 1 and 3, so the result is the first 3 bytes, "hé". Text of n characters
  // or fewer comes back whole.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_utf8_continuation(text[i])) continue;
    if (chars == n) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// Everything the bridge thread owns, moved into it whole: the sending end of the ready report and
// the receiving end of the request queue.
struct AgentThreadArgs {
  bridge::OneShotSender<ReadyReport> ready;
  std::string token;
  Duration connect_timeout;
  Duration io_timeout;
  Duration reconnect_timeout;
  bridge::RequestReceiver requests;
  UniqueFd listener;
};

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
  boost::system::error_code ec;
  // The acceptor adopts the already open descriptor. On failure UniqueFd still owns it and closes
  // it.
  listener.assign(tcp::v4(), args.listener.get(), ec);
  if (ec) {
    end_before_first_connection(args, format_text(bridge::kListenerFailed, ec.message()));
    co_return;
  }
  // From here the acceptor owns the descriptor, and release keeps UniqueFd from closing it a
  // second time.
  args.listener.release();

  // The ready report is sent once on every path through here: with the failure text if this fails,
  // otherwise with the route.
  auto first =
      co_await bridge::accept_agent(args.connect_timeout, args.io_timeout, listener, args.token);
  if (!first) {
    listener.close(ec);
    end_before_first_connection(args, std::move(first).error().text());
    co_return;
  }
  args.ready.send(ReadyReport{true, std::move(first->route), {}});

  bridge::Link link{listener, args.token, args.io_timeout, args.reconnect_timeout,
                    std::move(first->connection)};
  // Between calls nothing is read: the thread sleeps here until a request
  // comes or the last handle is gone.
  while (auto request = args.requests.receive()) {
    // The next request is not received until this reply is sent, so requests are served strictly
    // one after another.
    auto outcome =
        co_await bridge::serve_request(link, std::move(request->method), std::move(request->args));
    request->reply.send(std::move(outcome));
  }
  // Once the queue yields no more requests, the connection is dropped before the listener is
  // closed.
  link.connection.reset();
  listener.close(ec);
}

void name_this_thread() {
#ifdef __APPLE__
  // The Apple form of the call can name only the calling thread.
  pthread_setname_np(kThreadName);
#else
  pthread_setname_np(pthread_self(), kThreadName);
#endif
}

void run_agent_ws_thread(AgentThreadArgs args) {
  name_this_thread();
  // Building the io_context can throw; holding it in an optional lets that failure go out through
  // the ready report instead of escaping the thread.
  std::optional<asio::io_context> io;
  try {
    // Concurrency hint 1, since only this thread runs the context.
    io.emplace(1);
  } catch (const std::exception& e) {
    end_before_first_connection(args, format_text(bridge::kRuntimeFailed, e.what()));
    return;
  }
  // An exception escaping the body can only be a broken invariant or
  // exhausted memory; the channels then close, which every waiter sees.
  try {
    asio::co_spawn(*io, serve_agent_ws(std::move(args)), [](std::exception_ptr) {});
    io->run();
  } catch (...) {
  }
}

}  // namespace

Result<StartedBridge, std::string> start_agent_ws(std::string token, Duration connect_timeout,
                                                  Duration io_timeout, Duration reconnect_timeout) {
  auto listener = bridge::open_listener();
  if (!listener) return fail(std::move(listener).error());
  // Read the port before the descriptor is moved out of the listener result below.
  const std::uint16_t port = listener->port;

  auto queue = std::make_shared<bridge::RequestQueue>();
  auto ready = std::make_shared<bridge::OneShot<ReadyReport>>();
  // The shared queue and report are split: the handle keeps the request sender and a slot holding
  // the ready receiver, while the thread gets the opposite ends.
  AgentHandle handle{std::make_shared<bridge::RequestSender>(queue),
                     std::make_shared<bridge::ReadySlot>(ready)};
  AgentThreadArgs args{bridge::OneShotSender<ReadyReport>(ready),
                       std::move(token),
                       connect_timeout,
                       io_timeout,
                       reconnect_timeout,
                       bridge::RequestReceiver(std::move(queue)),
                       std::move(listener->fd)};
  try {
    // Nothing joins the detached thread; it ends when its request loop or setup ends.
    std::thread(run_agent_ws_thread, std::move(args)).detach();
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
  return StartedBridge{std::move(handle), port};
}

Result<Json, AgentError> agent_call(const AgentHandle& handle, std::string_view method,
                                    const Json& args, Duration reply_timeout) {
  auto reply = std::make_shared<bridge::OneShot<AgentReply>>();
  AgentRequest request{bridge::OneShotSender<AgentReply>(reply), std::string(method), args};
  // A null request pointer and a refused send both mean the bridge thread is no longer taking
  // requests.
  if (!handle.requests || !handle.requests->send(std::move(request))) {
    return fail(AgentError::Disconnected(std::string(bridge::kTaskGone)));
  }
  // On timeout the message shows at most 80 characters of the method name.
  if (auto answer = reply->wait_until(deadline_after(reply_timeout))) return std::move(*answer);
  return fail(AgentError::Timeout(
      format_text(bridge::kOperationStalled, first_chars(method, kMethodCharsShown))));
}

Result<std::optional<std::string>, AgentError> wait_connected(const AgentHandle& handle,
                                                              Duration timeout) {
  if (!handle.ready_report) {
    return fail(AgentError::Disconnected(std::string(bridge::kNeverConnected)));
  }
  // When take gives nothing the call fails with the already-waited text, so only one caller can
  // await the report.
  auto receiver = handle.ready_report->take();
  if (!receiver) return fail(AgentError::Other(std::string(bridge::kAlreadyWaited)));
  auto report = receiver->wait_until(deadline_after(timeout));
  // A wait that runs out is reported as never connected, the same as a missing report slot.
  if (!report) return fail(AgentError::Disconnected(std::string(bridge::kNeverConnected)));
  if (!report->connected) return fail(AgentError::Disconnected(std::move(report->failure)));
  return std::move(report->route);
}

}  // namespace wyn
