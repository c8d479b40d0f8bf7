// What the benchmarks share: the built server as a child process spoken to
// over its pipes, an in-process application agent (a Beast WebSocket client
// that answers calls at once or after a delay), and a small summary of
// latencies.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "support/shared_folder_lock.hpp"

namespace wyn::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline const fs::path kSharedDir = "/Users/Shared";
// The file through which the server announces its WebSocket port and token; Agent polls it, and
// the benchmarks remove it before they start.
inline const fs::path kAttachFile = kSharedDir / "wyn_automation_attach.json";

inline double micros(Clock::duration d) {
  // Fractional microseconds, so sub-microsecond differences survive.
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
  std::vector<double> us;  // sorted
  explicit Summary(std::vector<double> samples) : us(std::move(samples)) {
    std::sort(us.begin(), us.end());
  }
  // Nearest-rank pick on the sorted samples, using index q·(n−1) rounded half up. With 10 samples,
  // q=0.9 gives 8.6, so index 8, and q=0.99 gives 9.41, so index 9. An empty summary gives 0.
  double at(double q) const {
    if (us.empty()) return 0;
    auto i = static_cast<std::size_t>(q * static_cast<double>(us.size() - 1) + 0.5);
    return us[std::min(i, us.size() - 1)];
  }
  double median() const { return at(0.5); }
  std::string line() const {
    char buf[200];
    std::snprintf(buf, sizeof buf, "n=%zu min=%.1f p50=%.1f p90=%.1f p99=%.1f max=%.1f us",
                  us.size(), at(0), at(0.5), at(0.9), at(0.99), us.empty() ? 0 : us.back());
    return buf;
  }
};

// The server as a child with piped stdin and stdout; a reader thread files
// every answer under its id with the moment it arrived.
class ServerChild {
 public:
  // env is the child's whole environment, with nothing inherited; a pipe or spawn failure throws.
  explicit ServerChild(std::vector<std::string> env) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child's copies of the parent's ends are closed. The server then sees end of input once
    // stdin_ is closed, and the reader sees end of output when the server exits.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string binary = WYN_MCP_BINARY;
    char* argv[] = {binary.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn " + binary);
    stdin_ = in[1];
    // The read end moves into the reader thread, which alone reads and closes it.
    reader_ = std::thread([this, fd = out[0]] { read_loop(fd); });
  }

  // Closing stdin asks the server to end. Its exit closes its stdout, so the reader's read returns
  // 0 and the join can finish.
  ~ServerChild() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reader_.join();
  }

  void send(const Json& message) {
    std::string line = json::write_compact(message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(stdin_, rest.data(), rest.size());
      if (n <= 0) throw std::runtime_error("write to server");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  struct Answer {
    Json message;
    Clock::time_point at;
  };

  // Waits for the answer with this id or for end of output; a timeout, or end of output without
  // that answer, throws. The answer is removed, so a second wait for the same id throws unless
  // another answer with it arrives.
  Answer wait(std::int64_t id, Clock::duration timeout = 200s) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return answers_.count(id) > 0 || eof_; }) ||
        !answers_.count(id)) {
      throw std::runtime_error("no answer for id " + std::to_string(id));
    }
    Answer a = std::move(answers_[id]);
    answers_.erase(id);
    return a;
  }

  // A non-blocking peek that leaves the answer in place for wait.
  bool answered(std::int64_t id) {
    std::lock_guard lk(mu_);
    return answers_.count(id) > 0;
  }

  std::int64_t request(const std::string& method, Json params) {
    // Ids start at 1 and rise by one with each request from this object.
    std::int64_t id = next_id_++;
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return id;
  }

  Json call(const std::string& method, Json params) {
    return wait(request(method, std::move(params))).message;
  }

  // The initialized notification carries no id, so nothing waits for an answer to it.
  void initialize() {
    call("initialize", {{"protocolVersion", "2025-06-18"},
                        {"capabilities", Json::object()},
                        {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

 private:
  void read_loop(int fd) {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      // One timestamp per read, taken before parsing, so every line in the chunk carries the
      // moment its bytes arrived.
      auto now = Clock::now();
      pending.append(buf, static_cast<std::size_t>(n));
      for (auto lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
        auto message = json::read(std::string_view(pending).substr(0, lf));
        pending.erase(0, lf + 1);
        // Lines that fail to parse or lack an integer id, such as notifications, are dropped. A
        // later answer with the same id replaces an earlier one still unclaimed.
        if (!message || !message->contains("id") || !(*message)["id"].is_number_integer()) continue;
        auto id = (*message)["id"].get<std::int64_t>();
        std::lock_guard lk(mu_);
        answers_[id] = {std::move(*message), now};
        cv_.notify_all();
      }
    }
    ::close(fd);
    // Set after the loop ends, so waiters blocked on ids that never came wake and throw instead of
    // sitting out their timeout.
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::int64_t, Answer> answers_;
  bool eof_ = false;
  std::int64_t next_id_ = 1;
};

inline std::vector<std::string> server_env(const fs::path& tmp) {
  // The fakes directory comes first in PATH so its programs shadow the system ones; HOME and
  // TMPDIR point into the benchmark's own temporary directory.
  return {"PATH=" + std::string(WYN_TEST_FAKES_DIR) + "/bin:/usr/local/bin:/usr/bin:/bin",
          "TMPDIR=" + tmp.string(), "HOME=" + tmp.string(),
          // The fake `pgrep` reports the application as running: the server
          // attaches, and the bench's own agent answers.
          "WYN_FAKE_RUNNING=1"};
}

inline fs::path make_temp_dir() {
  // mkdtemp replaces the XXXXXX in place, so the edited pattern becomes the directory's path.
  std::string pattern = (fs::temp_directory_path() / "wyn-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

// The application's agent, in process: greets with the token and answers
// every call; `delay` says how long to hold each answer.
class Agent {
 public:
  using Delay = std::function<Clock::duration(const std::string& method)>;

  explicit Agent(Delay delay = [](const std::string&) { return Clock::duration::zero(); })
      : delay_(std::move(delay)) {}
  // Joins the serving thread, so destruction waits until the connection ends.
  ~Agent() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the attach file, then connects to the port it names.
  void serve_from_attach_file() {
    // Rereads the file every millisecond until it parses and names ws_port; an absent or
    // half-written file is simply read again on the next pass.
    thread_ = std::thread([this] {
      for (;;) {
        std::ifstream in(kAttachFile);
        std::stringstream text;
        text << in.rdbuf();
        auto announced = json::read(text.str());
        if (announced && announced->contains("ws_port")) {
          serve((*announced)["ws_port"].get<std::uint16_t>(), (*announced)["token"]);
          return;
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  void serve_on(std::uint16_t port, std::string token) {
    thread_ = std::thread([this, port, token] { serve(port, token); });
  }

  std::size_t calls_answered() const { return answered_.load(); }

 private:
  void serve(std::uint16_t port, const std::string& token) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    beast::error_code ec;
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    // Nagle's algorithm is turned off so small frames go out at once instead of waiting for an
    // acknowledgement.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
    if (ec) return;
    ws.text(true);
    ws.write(asio::buffer(json::write_compact({{"type", "hello"}, {"token", token}})), ec);
    beast::flat_buffer buffer;
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) break;
      auto frame = json::read(beast::buffers_to_string(buffer.data()));
      // Unparsable frames and frames whose type is not call are skipped without an answer.
      if (!frame || (*frame)["type"] != "call") continue;
      const std::string method = (*frame)["method"];
      // The hold runs on the single serving thread, so a delayed answer also delays every call
      // frame queued behind it.
      auto hold = delay_(method);
      if (hold > Clock::duration::zero()) std::this_thread::sleep_for(hold);
      // agentops_ready is answered with true; every other method gets an empty rows list.
      Json value = method == "agentops_ready" ? Json(true) : Json({{"rows", Json::array()}});
      Json result = {{"type", "result"}, {"id", (*frame)["id"]}, {"ok", true}, {"value", value}};
      ws.write(asio::buffer(json::write_compact(result)), ec);
      // Counted after the write even when it failed; the loop then ends on ec.
      ++answered_;
    }
  }

  Delay delay_;
  std::thread thread_;
  // Atomic because calls_answered reads it from the benchmark's thread while serve counts on its
  // own.
  std::atomic<std::size_t> answered_{0};
};

}  // namespace wyn::bench
