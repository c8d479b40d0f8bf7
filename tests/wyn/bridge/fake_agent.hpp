// A scripted stand-in for the application's automation agent: a Beast
// WebSocket client whose every operation blocks the calling thread for at
// most a time limit, so that a bridge that stays silent fails the test
// instead of hanging it.
//
//   auto agent = FakeAgent::greet(port, token, "route");   // hello + ready
//   std::string call = agent->read_text();
//   agent->send_text(R"({"type":"result","id":1,"ok":true})");
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.hpp"

namespace wyn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

inline constexpr auto kAgentLimit = std::chrono::seconds(10);
inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

inline std::string hello_text(std::string_view token, const char* route = nullptr) {
  Json hello = {{"type", "hello"}, {"token", token}};
  if (route != nullptr) hello["route"] = route;
  return json::write_compact(hello);
}

class FakeAgent {
 public:
  // Opens the TCP connection; the WebSocket handshake is upgrade().
  explicit FakeAgent(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.read_message_max(128 * 1024 * 1024);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
    });
  }
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  static std::unique_ptr<FakeAgent> connect(std::uint16_t port) {
    auto agent = std::make_unique<FakeAgent>(port);
    agent->upgrade();
    return agent;
  }

  // Connects, greets with the token and expects the ready frame.
  static std::unique_ptr<FakeAgent> greet(std::uint16_t port, std::string_view token = kToken,
                                          const char* route = nullptr) {
    auto agent = connect(port);
    agent->send_text(hello_text(token, route));
    auto ready = agent->read_text();
    if (ready != R"({"type":"ready"})") throw std::runtime_error("agent got " + ready);
    return agent;
  }

  void upgrade(std::string_view path = "/") {
    check(run([&](auto done) { ws_.async_handshake("127.0.0.1", path, done); }, kAgentLimit),
          "handshake");
  }

  void send_text(std::string_view text) {
    ws_.text(true);
    ws_.write(asio::buffer(text.data(), text.size()));
  }

  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes.data(), bytes.size()));
  }

  void ping(std::string_view payload) {
    ws_.ping(websocket::ping_data(payload.data(), payload.size()));
  }

  // A masked close frame without payload, written as bytes so that the agent
  // does not wait for the answer.
  void send_close_frame() { send_raw("\x88\x80\x11\x22\x33\x44"); }

  // Bytes written past the WebSocket layer, such as a frame it would not send.
  void send_raw(std::string_view bytes) {
    asio::write(ws_.next_layer(), asio::buffer(bytes.data(), bytes.size()));
  }

  // Ends the TCP connection without a close frame.
  void drop() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  // The next text message; binary messages are skipped.
  std::string read_text(std::chrono::steady_clock::duration limit = kAgentLimit) {
    for (;;) {
      beast::flat_buffer buffer;
      check(run([&](auto done) { ws_.async_read(buffer, done); }, limit), "read");
      if (ws_.got_text()) return beast::buffers_to_string(buffer.data());
    }
  }

  // Reads until the connection ends; the error that ended it, or timed_out.
  beast::error_code read_until_closed(std::chrono::steady_clock::duration limit = kAgentLimit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      beast::flat_buffer buffer;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return asio::error::timed_out;
      auto ec = run([&](auto done) { ws_.async_read(buffer, done); }, left);
      if (ec) return ec;
    }
  }

  const std::vector<std::string>& pongs() const { return pongs_; }

 private:
  template <class Start>
  beast::error_code run(Start start, std::chrono::steady_clock::duration limit) {
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(limit);
    if (done) return result;
    beast::error_code ignored;
    ws_.next_layer().cancel(ignored);
    io_.restart();
    io_.run();
    return asio::error::timed_out;
  }

  static void check(beast::error_code ec, const char* what) {
    if (ec) throw std::runtime_error(std::string("agent ") + what + ": " + ec.message());
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::vector<std::string> pongs_;
};

// True once a TCP connection to the port is refused (the listener is gone).
inline bool port_closed_within(std::uint16_t port, std::chrono::steady_clock::duration limit) {
  asio::io_context io;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec == asio::error::connection_refused) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace wyn::test
