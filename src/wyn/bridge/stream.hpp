// The layer under the bridge's WebSocket stream: a tcp_stream (whose expiry
// gives every phase its time limit) that writes the upgrade response without
// a Server field, and whose teardown drops the connection at once, where
// Beast's own would wait without a limit for the agent to end the TCP
// stream.
//
//   boost::beast::websocket::stream<AgentStream> ws(std::move(socket));
//   co_await ws.async_accept(token);
//   ws.next_layer().end_handshake();   // from here on, bytes pass unchanged
//
// This header pulls in Beast: only the connection and this layer's own
// source include it.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace wyn::bridge {

// The upgrade response without its header lines named Server: Beast adds
// that field after every decorator has run, and the agent is to see no
// header that the handshake itself does not need.
std::string without_server_field(std::string_view text);

class AgentStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  explicit AgentStream(boost::asio::ip::tcp::socket socket) : inner_(std::move(socket)) {}

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  boost::beast::tcp_stream& next_layer() noexcept { return inner_; }
  const boost::beast::tcp_stream& next_layer() const noexcept { return inner_; }
  void end_handshake() { handshake_ = false; }

  template <class MutableBuffers, class ReadToken>
  auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
    return inner_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  template <class ConstBuffers, class WriteToken>
  auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
    using boost::beast::error_code;
    return boost::asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& buffers) {
          if (!handshake_) {
            inner_.async_write_some(buffers, std::move(handler));
            return;
          }
          auto whole = std::make_shared<std::string>(boost::beast::buffer_bytes(buffers), '\0');
          boost::asio::buffer_copy(boost::asio::buffer(*whole), buffers);
          const std::size_t consumed = whole->size();
          *whole = without_server_field(*whole);
          boost::asio::async_write(
              inner_, boost::asio::buffer(*whole),
              [whole, consumed, handler = std::move(handler)](error_code ec, std::size_t) mutable {
                std::move(handler)(ec, ec ? 0 : consumed);
              });
        },
        token, buffers);
  }

 private:
  boost::beast::tcp_stream inner_;
  bool handshake_ = true;
};

template <class TeardownHandler>
void async_teardown(boost::beast::role_type, AgentStream& stream, TeardownHandler&& handler) {
  stream.next_layer().close();
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<TeardownHandler>(handler),
                                                     boost::beast::error_code{}));
}

}  // namespace wyn::bridge
