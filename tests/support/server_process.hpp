// The built wyn-mcp binary as a child process with piped stdin, stdout and
// stderr, for tests that talk to it the way an MCP host does.
//
//   wyn::test::ServerProcess p(wyn::test::test_env(tmp, {"WYN_MCP_DEV=1"}));
//   p.send_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
//   auto answer = p.read_line(std::chrono::seconds(5));   // nullopt: none in time
//   p.close_stdin();
//   auto status = p.wait_exit(std::chrono::seconds(10));  // nullopt: still running
//   std::string err = p.stderr_text();                     // all of it once exited
//
// The child starts with every signal at its default and none blocked. Both
// output pipes are drained by threads of their own, so the child never
// blocks on a full pipe. The child leads a process group of its own; the
// destructor kills that whole group while the child is still running (so no
// grandchild keeps the pipes open) and reaps the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wyn::test {

using namespace std::chrono_literals;

struct ProcessOptions {
  std::string binary = WYN_MCP_BINARY;
  std::vector<std::string> args;  // after argv[0]
  // "NAME=value"; exactly the child's environment, plus the sanitizer options
  // of this process (sanitizer_env()) where `env` does not name them.
  std::vector<std::string> env;
};

// ASAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS and UBSAN_OPTIONS as this process
// has them ("NAME=value"), so that a sanitizer build of the child writes its
// reports where the test run looks for them.
std::vector<std::string> sanitizer_env();
// `env` with those of sanitizer_env() that it does not name appended: what a
// child started with exactly `env` needs besides (the SDK's client, say).
std::vector<std::string> with_sanitizer_env(std::vector<std::string> env);

// The last line the server writes to standard error when its input ends.
inline const std::string kStopLine = "[wyn-mcp] client disconnected \xE2\x80\x94 exiting\n";

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code when exited
  int signal = 0;       // signal number otherwise
  bool operator==(const ExitStatus&) const = default;
};
std::string describe(const ExitStatus& s);

// PATH with tests/fakes/bin first, then the system folders; TMPDIR and HOME at
// `tmp`; then `extra` ("NAME=value" entries, later ones win).
std::vector<std::string> test_env(const std::filesystem::path& tmp,
                                  std::vector<std::string> extra = {});

class ServerProcess {
 public:
  explicit ServerProcess(ProcessOptions options);
  // The built server with this environment and no arguments.
  explicit ServerProcess(std::vector<std::string> env);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // False when posix_spawn failed; the reason is in start_error().
  bool started() const { return pid_ > 0; }
  const std::string& start_error() const { return start_error_; }
  pid_t pid() const { return pid_; }

  // Writes `line` and one line feed. False when stdin is closed or broken.
  bool send_line(std::string_view line);
  // Writes the bytes as they are.
  bool send_raw(std::string_view bytes);
  void close_stdin();

  // The next stdout line without its line feed; nullopt when none arrives in
  // time or stdout ended first (a trailing text without line feed is a line
  // once stdout has ended).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Everything stdout still holds once it has ended (waits up to `timeout`).
  std::string rest_of_stdout(std::chrono::milliseconds timeout = 10s);

  // Waits for the child to end; nullopt when it is still running.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = 10s);
  // Sends a signal to the child while it runs.
  void kill(int signal);

  // What stderr has delivered so far; once the child has exited, waits
  // (briefly) for stderr to end and returns all of it.
  std::string stderr_text();
  // Waits until stderr holds `text` (true) or the timeout passes.
  bool wait_stderr_contains(std::string_view text, std::chrono::milliseconds timeout = 10s);

 private:
  struct Stream {
    std::string data;
    bool eof = false;
  };
  void drain(int fd, Stream& s);

  pid_t pid_ = -1;
  std::string start_error_;
  int stdin_fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  Stream out_;
  Stream err_;
  std::thread out_thread_;
  std::thread err_thread_;
  std::optional<ExitStatus> status_;
};

}  // namespace wyn::test
