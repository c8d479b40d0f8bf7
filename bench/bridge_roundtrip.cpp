// One agent_call round trip through the bridge, compared in the same run with
// a bare loopback WebSocket round trip (a synchronous Beast server that
// writes the same call frame and reads the answer). The agent is the same
// client in both: it reads each call, parses it, and answers at once.
// Target: the bridge's median at most 1.5x the bare median. Prints the
// figures; it asserts nothing.
//
//   build/bench/bench/bench_bridge_roundtrip [round-trips-per-round] [rounds]
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wyn/bridge/agent_ws.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_bridge_roundtrip: %s\n", what.c_str());
  std::exit(1);
}

// The agent: connects, greets when asked to, then answers every call with a
// result for its id until the connection ends.
void run_agent(std::uint16_t port, bool greet) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  beast::flat_buffer buffer;
  if (greet) {
    std::string hello = std::string(R"({"type":"hello","token":")") + kToken + "\"}";
    ws.write(asio::buffer(hello));
    ws.read(buffer);
    buffer.clear();
  }
  for (;;) {
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return;
    auto call = wyn::Json::parse(beast::buffers_to_string(buffer.data()));
    buffer.clear();
    std::string result = R"({"type":"result","id":)" +
                         std::to_string(call["id"].get<std::uint64_t>()) +
                         R"(,"ok":true,"value":null})";
    ws.write(asio::buffer(result), ec);
    if (ec) return;
  }
}

// CPU time of the whole process (every thread), in microseconds.
double cpu_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(u.ru_utime) + us(u.ru_stime);
}

// Wall and CPU microseconds per round trip over `n` round trips of `one`.
struct Round {
  double wall;
  double cpu;
};

Round median(std::vector<Round> rounds) {
  auto pick = [&](double Round::*field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {pick(&Round::wall), pick(&Round::cpu)};
}

// Runs a step on a thread of its own, handed over and back through a mutex
// and condition variables.
class Relay {
 public:
  explicit Relay(std::function<void()> step)
      : step_(std::move(step)), thread_([this] { loop(); }) {}
  void run_once() {
    std::unique_lock lock(mu_);
    asked_ = true;
    go_.notify_one();
    done_.wait(lock, [&] { return !asked_; });
  }
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    go_.notify_one();
    thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      go_.wait(lock, [&] { return asked_ || stopping_; });
      if (stopping_) return;
      lock.unlock();
      step_();
      lock.lock();
      asked_ = false;
      done_.notify_one();
    }
  }
  std::function<void()> step_;
  std::mutex mu_;
  std::condition_variable go_, done_;
  bool asked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

template <class One>
Round measure(int n, One one) {
  const double cpu = cpu_now();
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) one();
  return {std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n,
          (cpu_now() - cpu) / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int per_round = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

  auto started = wyn::start_agent_ws(kToken, 10s, 30s, 8s);
  if (!started) die("start_agent_ws: " + started.error());
  std::thread bridge_agent(run_agent, started->port, true);
  if (!wyn::wait_connected(started->handle, 10s)) die("the agent did not connect");

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread bare_agent(run_agent, acceptor.local_endpoint().port(), false);
  websocket::stream<tcp::socket> bare(acceptor.accept());
  bare.accept();
  bare.text(true);
  std::uint64_t bare_id = 0;

  auto bridge_call = [&] {
    auto r = wyn::agent_call(started->handle, "ping", wyn::Json::array());
    if (!r) die("agent_call: " + wyn::format_agent_error(r.error()));
  };
  beast::flat_buffer buffer;
  auto bare_call = [&] {
    std::string frame =
        R"({"args":[],"id":)" + std::to_string(++bare_id) + R"(,"method":"ping","type":"call"})";
    bare.write(asio::buffer(frame));
    bare.read(buffer);
    buffer.clear();
  };
  // The floor of any design with a thread of its own between caller and
  // socket: the bare round trip, handed to a relay thread and back.
  Relay relay(bare_call);
  auto relayed_call = [&] { relay.run_once(); };

  measure(per_round / 5, bridge_call);
  measure(per_round / 5, relayed_call);

  std::vector<Round> through_bridge, direct, relayed;
  for (int r = 0; r < rounds; ++r) {
    through_bridge.push_back(measure(per_round, bridge_call));
    relayed.push_back(measure(per_round, relayed_call));
  }
  relay.stop();
  for (int r = 0; r < rounds; ++r) direct.push_back(measure(per_round, bare_call));

  const Round b = median(through_bridge), d = median(direct), h = median(relayed);
  std::printf("round trip, median of %d rounds of %d calls (wall / CPU of all threads)\n", rounds,
              per_round);
  std::printf("  agent_call through the bridge:       %8.2f us / %8.2f us\n", b.wall, b.cpu);
  std::printf("  bare loopback WebSocket:             %8.2f us / %8.2f us\n", d.wall, d.cpu);
  std::printf("  bare, relayed through a thread:      %8.2f us / %8.2f us\n", h.wall, h.cpu);
  std::printf("  bridge / bare:    %.2fx wall (target <= 1.5x), %.2fx CPU\n", b.wall / d.wall,
              b.cpu / d.cpu);
  std::printf("  relayed / bare:   %.2fx wall, %.2fx CPU\n", h.wall / d.wall, h.cpu / d.cpu);
  std::printf("  bridge / relayed: %.2fx wall, %.2fx CPU\n", b.wall / h.wall, b.cpu / h.cpu);

  started->handle = wyn::AgentHandle{};
  bare.next_layer().close();
  bridge_agent.join();
  bare_agent.join();
  return 0;
}
