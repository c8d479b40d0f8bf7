/*
 * Wraps one accepted socket in a Beast WebSocket stream over AgentStream and offers three steps:
 * the upgrade, then reads and writes of text messages. All stream state lives in a heap State, so
 * the control callback's this pointer survives moves of the Connection. The upgrade and each read
 * set the TCP expiry to io_timeout, and every control frame other than close pushes it forward;
 * sending clears the expiry instead. A close frame seen during a read ends that read as a
 * disconnection, whatever error code Beast reports.
 */
#include "wyn/bridge/connection.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <string>

#include "base/format.hpp"
#include "wyn/bridge/error_texts.hpp"
#include "wyn/bridge/stream.hpp"

namespace wyn::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Largest message a read accepts, 64 MiB; a longer one ends the read with an error.
constexpr std::size_t kMaxMessageBytes = std::size_t{64} * 1024 * 1024;

}  // namespace

// On the heap, so that the control callback's pointer to it stays valid
// when the Connection moves.
struct Connection::State {
  State(asio::ip::tcp::socket socket, Duration timeout)
      : ws(std::move(socket)), io_timeout(timeout) {
    ws.read_message_max(kMaxMessageBytes);
    // Runs for control frames met during a read; each ping or pong sets the deadline io_timeout
    // from now, so an agent that keeps pinging keeps a slow read alive.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) {
        close_seen = true;
        return;
      }
      beast::get_lowest_layer(ws).expires_after(io_timeout);
    });
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { beast::get_lowest_layer(ws).close(); }

  websocket::stream<AgentStream> ws;
  Duration io_timeout;
  beast::flat_buffer buffer;
  bool close_seen = false;
};

Connection::Connection(asio::ip::tcp::socket socket, Duration io_timeout)
    : state_(std::make_unique<State>(std::move(socket), io_timeout)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

asio::awaitable<Result<void, AgentError>> Connection::upgrade() {
  auto& ws = state_->ws;
  beast::get_lowest_layer(ws).expires_after(state_->io_timeout);
  auto [ec] = co_await ws.async_accept(kTuple);
  // Switched off whether or not the accept succeeded, so later writes pass through AgentStream
  // without header filtering.
  ws.next_layer().end_handshake();
  if (ec == beast::error::timeout)
    co_return fail(AgentError::Disconnected(std::string(kUpgradeTimedOut)));
  if (ec) co_return fail(AgentError::Disconnected(format_text(kUpgradeFailed, ec.message())));
  co_return Result<void, AgentError>();
}

asio::awaitable<Result<std::string_view, AgentError>> Connection::read_text(
    std::string_view timeout_text) {
  auto& s = *state_;
  for (;;) {
    // Clearing drops the previous message, which is why the view returned by the last read stops
    // being valid.
    s.buffer.clear();
    beast::get_lowest_layer(s.ws).expires_after(s.io_timeout);
    auto [ec, size] = co_await s.ws.async_read(s.buffer, kTuple);
    // Tested before the error code, so a close frame is reported as such rather than as the code
    // the read ended with.
    if (s.close_seen) co_return fail(AgentError::Disconnected(std::string(kCloseFrame)));
    if (ec == beast::error::timeout)
      co_return fail(AgentError::Disconnected(std::string(timeout_text)));
    if (ec == asio::error::eof)
      co_return fail(AgentError::Disconnected(std::string(kStreamClosed)));
    if (ec) co_return fail(AgentError::Disconnected(format_text(kRecvFailed, ec.message())));
    // A binary message is skipped, and the next read gets a fresh io_timeout.
    if (!s.ws.got_text()) continue;
    auto data = s.buffer.cdata();
    co_return std::string_view(static_cast<const char*>(data.data()), data.size());
  }
}

asio::awaitable<boost::system::error_code> Connection::send_text(std::string_view text) {
  auto& ws = state_->ws;
  // A deadline left by an earlier read would otherwise cut this write short.
  beast::get_lowest_layer(ws).expires_never();
  ws.text(true);
  auto [ec, size] = co_await ws.async_write(asio::buffer(text.data(), text.size()), kTuple);
  co_return ec;
}

}  // namespace wyn::bridge
