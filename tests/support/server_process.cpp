/*
 * Runs a child program with its three standard streams on pipes and gives tests time-limited
 * access to them. The constructor spawns the child into its own process group and starts two
 * threads that drain stdout and stderr into buffers. One mutex and one condition variable guard
 * those buffers, and the readers wait on that condition. wait_exit polls waitpid and caches the
 * status; kill and the destructor check that cache so a reaped pid is never signalled. The
 * destructor closes stdin, kills the group if the child is unreaped, and then joins the drain
 * threads.
 */
#include "support/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wyn::test {
namespace {

// Close-on-exec on both ends, so the child keeps only the copies dup2 puts on 0, 1 and 2. A child
// holding in[1] would never see stdin end when the test closes it.
bool make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A status that is neither an exit nor a signal gives signal 0.
ExitStatus decode(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status), 0};
  return {false, 0, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

std::string describe(const ExitStatus& s) {
  if (s.exited) return "exit code " + std::to_string(s.code);
  return "signal " + std::to_string(s.signal);
}

std::vector<std::string> sanitizer_env() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

std::vector<std::string> with_sanitizer_env(std::vector<std::string> env) {
  for (auto& e : sanitizer_env()) {
    // The name keeps its '=', so "LSAN_OPTIONS=" matches only entries for exactly that variable.
    auto name = e.substr(0, e.find('=') + 1);
    bool given = std::any_of(env.begin(), env.end(),
                             [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    if (!given) env.push_back(std::move(e));
  }
  return env;
}

std::vector<std::string> test_env(const std::filesystem::path& tmp,
                                  std::vector<std::string> extra) {
  std::vector<std::string> env = {
      "PATH=" + std::string(WYN_TEST_FAKES_DIR) + "/bin:/usr/local/bin:/usr/bin:/bin",
      "TMPDIR=" + tmp.string(),
      "HOME=" + tmp.string(),
  };
  for (auto& e : extra) {
    auto name = e.substr(0, e.find('=') + 1);
    // Drops the default and any earlier extra of the same name before appending, so extra
    // "TMPDIR=/x" replaces the default. An entry without '=' gives npos + 1 == 0 and an empty
    // name, which erases every entry.
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(std::move(e));
  }
  return env;
}

ServerProcess::ServerProcess(ProcessOptions options) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // close_fd skips -1, so pipes that were never made are harmless here; pid_ stays -1 and
  // started() is false.
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    start_error_ = std::string("pipe: ") + std::strerror(errno);
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> args;
  args.push_back(options.binary);
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  options.env = with_sanitizer_env(std::move(options.env));
  std::vector<char*> envp;
  for (auto& e : options.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A group of its own, so that the destructor reaches whatever the child
  // started as well. Every signal at its default and none blocked, as a shell
  // starts a program in the foreground: a test run from a background job or
  // under nohup would otherwise hand the child SIGINT or SIGHUP ignored (and
  // this process ignores SIGPIPE, see send_raw).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's pid its group id, which the destructor's kill(-pid_) relies on.
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, options.binary.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child-side ends go on every path; an open out[1] here would keep
  // the drain thread from ever seeing end of file.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    start_error_ = "posix_spawn " + options.binary + ": " + std::strerror(rc);
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    return;
  }
  pid_ = pid;
  stdin_fd_ = in[1];
  // Each thread owns its read end and closes it at end of file; the threads start only once the
  // spawn has succeeded.
  out_thread_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
  err_thread_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
}

ServerProcess::ServerProcess(std::vector<std::string> env)
    : ServerProcess(ProcessOptions{WYN_MCP_BINARY, {}, std::move(env)}) {}

ServerProcess::~ServerProcess() {
  close_stdin();
  // Until the child is reaped its pid names its group, so the group signal
  // cannot reach anyone else's processes.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The joins return once both pipes reach end of file, that is once every process holding a write
  // end has ended.
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
}

void ServerProcess::drain(int fd, Stream& s) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Retry on EINTR before taking the lock; end of file and any other error both end the stream.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lk(mu_);
    if (n <= 0) {
      s.eof = true;
      // Waiters whose condition includes eof must wake here too.
      cv_.notify_all();
      break;
    }
    s.data.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

bool ServerProcess::send_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  return send_raw(bytes);
}

bool ServerProcess::send_raw(std::string_view bytes) {
  if (stdin_fd_ < 0) return false;
  // A closed pipe must fail the write, not kill the test.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  // Handles partial writes. A zero return or an error other than EINTR, such as EPIPE once the
  // child has closed its stdin, gives false; bytes already written stay written.
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ServerProcess::close_stdin() { close_fd(stdin_fd_); }

std::optional<std::string> ServerProcess::read_line(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  bool ready = cv_.wait_for(lk, timeout,
                            [&] { return out_.data.find('\n') != std::string::npos || out_.eof; });
  if (!ready) return std::nullopt;
  auto lf = out_.data.find('\n');
  // Reached only at end of file without a line feed. Example: data "abc" at end of file returns
  // "abc", and the next call returns nullopt.
  if (lf == std::string::npos) {
    if (out_.data.empty()) return std::nullopt;
    return std::exchange(out_.data, {});
  }
  std::string line = out_.data.substr(0, lf);
  out_.data.erase(0, lf + 1);
  return line;
}

std::string ServerProcess::rest_of_stdout(std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // Returns whatever is buffered even when the timeout passes before end of file.
  cv_.wait_for(lk, timeout, [&] { return out_.eof; });
  return std::exchange(out_.data, {});
}

std::optional<ExitStatus> ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Polls every 2 ms until the deadline; a zero timeout still polls once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode(status);
      return status_;
    }
    // Any error other than EINTR, such as ECHILD, gives nullopt and caches nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

void ServerProcess::kill(int signal) {
  // Unlike the destructor, this signals only the child, not its group. It is skipped once the
  // status is cached, because the pid may then be reused.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string ServerProcess::stderr_text() {
  std::unique_lock lk(mu_);
  // Before the exit is known, this returns the partial text at once; afterwards it waits up to 5 s
  // for stderr to end.
  if (status_) cv_.wait_for(lk, 5s, [&] { return err_.eof; });
  return err_.data;
}

bool ServerProcess::wait_stderr_contains(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The second find tells end of file without the text apart from success.
  return cv_.wait_for(lk, timeout, [&] {
    return err_.data.find(text) != std::string::npos || err_.eof;
  }) && err_.data.find(text) != std::string::npos;
}

}  // namespace wyn::test
