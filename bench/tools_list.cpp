// tools/list over stdio against the built server, compared with a trivial
// echo process (bench_tools_list_echo) that answers each line with a line of
// the same size:
//   - round trip: one request, wait for its answer, repeated (target: the
//     server's median at most 2x the echo's);
//   - pipelined: 10,000 requests written back to back while the answers are
//     read (target: at least half the echo's throughput), with the server's
//     peak resident size over that run (target: at most 32 MiB).
// Prints the figures; it asserts nothing.
//
//   build/bench/bench/bench_tools_list [round-trips] [pipelined]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

std::string list_request(long id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/list"})"
         "\n";
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_tools_list: %s\n", what.c_str());
  std::exit(1);
}

// A child with piped stdin and stdout; stderr goes to the null device.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      die("cannot start " + argv[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void write_all(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(in_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("write to child failed");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // Reads until `count` more line feeds have arrived and returns the size of
  // the last line (line feed included); `last`, when given, receives it.
  std::size_t read_lines(long count, std::string* last = nullptr) {
    std::size_t line_size = 0;
    while (count > 0) {
      if (pos_ == len_) {
        ssize_t n = ::read(out_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("child closed its output");
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const char* end = buf_ + len_;
      const char* nl = std::find(start, end, '\n');
      std::size_t take = static_cast<std::size_t>(nl - start) + (nl != end ? 1 : 0);
      if (last) last->append(start, take);
      line_size += take;
      pos_ += take;
      if (nl != end) {
        if (--count > 0) {
          if (last) last->clear();
          line_size = 0;
        }
      }
    }
    return line_size;
  }

  // Closes stdin, waits for the exit and returns the peak resident size in
  // bytes over the child's whole life.
  long finish() {
    ::close(in_);
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    ::close(out_);
#ifdef __APPLE__
    return usage.ru_maxrss;  // bytes
#else
    return usage.ru_maxrss * 1024L;  // kibibytes
#endif
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  char buf_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct RoundTrip {
  double median_us = 0;
  double p99_us = 0;
};

RoundTrip round_trips(Child& child, long count) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (long i = 1; i <= count; ++i) {
    auto request = list_request(i);
    auto start = Clock::now();
    child.write_all(request);
    child.read_lines(1);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Requests per second with `count` requests written by one thread while this
// one reads the answers.
double pipelined(Child& child, long count) {
  std::string requests;
  for (long i = 1; i <= count; ++i) requests += list_request(i);
  auto start = Clock::now();
  std::thread writer([&] { child.write_all(requests); });
  child.read_lines(count);
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return static_cast<double>(count) / seconds;
}

void handshake(Child& server) {
  server.write_all(kInitialize);
  server.read_lines(1);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const long trips = argc > 1 ? std::atol(argv[1]) : 2000;
  const long burst = argc > 2 ? std::atol(argv[2]) : 10000;
  // The echo program is built beside this one.
  const std::string echo =
      (std::filesystem::absolute(argv[0]).parent_path() / "bench_tools_list_echo").string();

  std::size_t answer_size = 0;
  RoundTrip server_trip;
  {
    Child server({WYN_MCP_BINARY});
    handshake(server);
    std::string answer;
    server.write_all(list_request(1));
    server.read_lines(1, &answer);
    answer_size = answer.size();
    server_trip = round_trips(server, trips);
    server.finish();
  }
  RoundTrip echo_trip;
  {
    Child baseline({echo, std::to_string(answer_size)});
    echo_trip = round_trips(baseline, trips);
    baseline.finish();
  }
  double server_rate = 0;
  long server_peak = 0;
  {
    Child server({WYN_MCP_BINARY});
    handshake(server);
    server_rate = pipelined(server, burst);
    server_peak = server.finish();
  }
  double echo_rate = 0;
  {
    Child baseline({echo, std::to_string(answer_size)});
    echo_rate = pipelined(baseline, burst);
    baseline.finish();
  }

  const double trip_ratio = server_trip.median_us / echo_trip.median_us;
  const double rate_ratio = server_rate / echo_rate;
  const double peak_mib = static_cast<double>(server_peak) / (1024.0 * 1024.0);
  std::printf("tools/list answer: %zu bytes\n", answer_size);
  std::printf(
      "round trip (%ld): server median %.1f us p99 %.1f us; echo median %.1f us p99 %.1f us;"
      " ratio %.2fx (target <= 2x: %s)\n",
      trips, server_trip.median_us, server_trip.p99_us, echo_trip.median_us, echo_trip.p99_us,
      trip_ratio, trip_ratio <= 2.0 ? "met" : "missed");
  std::printf(
      "pipelined (%ld): server %.0f req/s; echo %.0f req/s; ratio %.2f (target >= 0.5: %s)\n",
      burst, server_rate, echo_rate, rate_ratio, rate_ratio >= 0.5 ? "met" : "missed");
  std::printf("server peak RSS over the pipelined run: %.1f MiB (target <= 32 MiB: %s)\n", peak_mib,
              peak_mib <= 32.0 ? "met" : "missed");
  return 0;
}
