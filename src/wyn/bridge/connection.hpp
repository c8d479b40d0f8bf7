// One accepted connection from the agent: the WebSocket upgrade, then text
// messages read and written with the connection's time limit. Pings are
// answered by Beast while a read is in progress, and every control message
// starts a new read limit.
//
//   Connection connection(std::move(socket), io_timeout);
//   if (auto up = co_await connection.upgrade(); !up) ...;
//   auto text = co_await connection.read_text(kHelloTimedOut);
//   if (auto ec = co_await connection.send_text(kReadyFrame)) ...;
//
// The WebSocket stream lives behind this header, which pulls in no Beast.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <string_view>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "wyn/agent_error.hpp"

namespace wyn::bridge {

// Every asynchronous step of the bridge hands its expected failures back as
// an error code instead of throwing.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

class Connection {
 public:
  Connection(boost::asio::ip::tcp::socket socket, Duration io_timeout);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Beast's stream state can outlive the stream until queued handlers run,
  // and an idle bridge runs none: the socket is closed here, at once.
  ~Connection();

  boost::asio::awaitable<Result<void, AgentError>> upgrade();

  // The next text message; binary messages are skipped. The text stays
  // valid until the next read. timeout_text names a read that timed out.
  boost::asio::awaitable<Result<std::string_view, AgentError>> read_text(
      std::string_view timeout_text);

  // Sending has no limit of its own.
  boost::asio::awaitable<boost::system::error_code> send_text(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wyn::bridge
