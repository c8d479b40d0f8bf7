// A child with piped stdin and stdout for the benchmarks: spawn, send a
// line, wait for the first answer line, end it. Kept apart from the test
// support so the benchmarks link nothing of gtest.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The parent's own environment, handed unchanged to the spawned program.
extern char** environ;

namespace bench {

class Child {
 public:
  explicit Child(const std::string& path) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // Every pipe end is marked close-on-exec so the child inherits no stray ends. The copies dup2
    // makes on 0 and 1 do not carry the flag, so only those survive the exec, and once the parent
    // closes in_ the child sees end of input.
    for (int fd : {in[0], in[1], out[0], out[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    // On spawn failure pid_ becomes -1, so ok() reports false; the pipe ends are still kept and
    // closed by the destructor.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // Stdin is closed first so the child can end on its own; a child not yet reaped through wait()
  // is killed and then reaped.
  ~Child() {
    close_stdin();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The line feed is appended here. Partial writes are resumed, and a failed or zero-byte write
  // returns false.
  bool send(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
      auto n = ::write(in_, rest.data(), rest.size());
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Blocks until one whole line has arrived; returns it without the line feed.
  std::string read_line() {
    for (;;) {
      // Bytes read past the first line feed stay in buffered_ for the next call.
      auto lf = buffered_.find('\n');
      if (lf != std::string::npos) {
        auto line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
      }
      char buffer[65536];
      auto n = ::read(out_, buffer, sizeof buffer);
      // At end of output or on a read error, the unterminated rest is returned, possibly empty,
      // and the buffer is cleared.
      if (n <= 0) return std::exchange(buffered_, {});
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Recorded so the destructor does not kill a child that has already been waited for.
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffered_;
};

inline const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"0"}}})";

// Path of a file beside this program: "build/bench/x" with "y" gives "build/bench/y", and a bare
// "x" gives "./y".
inline std::string sibling(const char* argv0, const std::string& name) {
  std::string self = argv0;
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace bench
