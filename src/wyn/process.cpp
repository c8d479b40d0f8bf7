#include "wyn/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/errno_text.hpp"
#include "base/format.hpp"
#include "base/unique_fd.hpp"
#include "wyn/text.hpp"

extern char** environ;

namespace wyn {
namespace {

// {}: the program, then the reason.
constexpr std::string_view kFailedToStart = "{} failed to start: {}";
constexpr std::string_view kFailed = "{} failed: {}";
constexpr std::string_view kUnknownError = "unknown error";
constexpr const char* kNullDevice = "/dev/null";

// A posix_spawn object that is destroyed exactly when its init succeeded.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_;
  bool ok_ = false;
};

using FileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                ::posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// Where the child's standard output and error go: a descriptor of ours that
// becomes fd 1 (a pipe's write end, or 2 for our stderr), and for fd 2 either
// a pipe's write end or nothing (our stderr is inherited).
struct Wiring {
  int out_fd = STDERR_FILENO;
  std::optional<int> err_fd;
  const std::string* cwd = nullptr;
};

int add_file_actions(posix_spawn_file_actions_t* fa, const Wiring& w) {
  int rc = 0;
  if (w.cwd) {
#ifdef WYN_HAVE_POSIX_SPAWN_ADDCHDIR
    rc = ::posix_spawn_file_actions_addchdir(fa, w.cwd->c_str());
#else
    rc = ::posix_spawn_file_actions_addchdir_np(fa, w.cwd->c_str());
#endif
  }
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(fa, STDIN_FILENO, kNullDevice, O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa, w.out_fd, STDOUT_FILENO);
  if (rc == 0 && w.err_fd) rc = ::posix_spawn_file_actions_adddup2(fa, *w.err_fd, STDERR_FILENO);
#ifdef __APPLE__
  // With POSIX_SPAWN_CLOEXEC_DEFAULT only descriptors named by a file action
  // survive; an inherited stderr has to be named too.
  if (rc == 0 && !w.err_fd) rc = ::posix_spawn_file_actions_addinherit_np(fa, STDERR_FILENO);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec (by a library, say)
  // must not reach the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa, 3);
#endif
  return rc;
}

// We ignore SIGPIPE for ourselves; an ignored disposition and a blocked mask
// survive exec, and the programs we run expect the defaults.
int set_attributes(posix_spawnattr_t* attr) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  int rc = ::posix_spawnattr_setsigmask(attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setflags(attr, flags);
  return rc;
}

// The error is an errno value; glibc and macOS report a failed exec or file
// action through posix_spawnp's return value.
Result<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& args,
                         const Wiring& wiring) {
  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return fail(ENOMEM);
  if (int rc = add_file_actions(actions.get(), wiring)) return fail(rc);
  if (int rc = set_attributes(attr.get())) return fail(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (int rc =
          ::posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv.data(), environ))
    return fail(rc);
  return pid;
}

ExitStatus wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ExitStatus{};
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  return ExitStatus{};
}

// Owns a started child until it has been waited for, on every path out.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) wait_for(pid_);
  }
  ExitStatus wait() { return wait_for(std::exchange(pid_, 0)); }

 private:
  pid_t pid_;
};

// Reads both pipes to their end together, so a child that fills one while we
// wait on the other cannot stall either of us.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      fds[i].fd = -1;
      --open;
    }
  }
}

std::string first_error_line(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!trim_white_space(line).empty()) return std::string(line);
  }
  return std::string(kUnknownError);
}

}  // namespace

Result<ToolOutput, std::string> run_captured(const std::string& program,
                                             const std::vector<std::string>& args) {
  auto out_pipe = make_cloexec_pipe();
  if (!out_pipe) return fail(errno_text(out_pipe.error()));
  auto err_pipe = make_cloexec_pipe();
  if (!err_pipe) return fail(errno_text(err_pipe.error()));

  auto pid = spawn(program, args, Wiring{out_pipe->write.get(), err_pipe->write.get()});
  if (!pid) return fail(errno_text(pid.error()));
  Child child(*pid);
  // Our copies of the write ends would keep the pipes open forever.
  out_pipe->write.reset();
  err_pipe->write.reset();

  ToolOutput output;
  drain(out_pipe->read, err_pipe->read, output.out, output.err);
  out_pipe->read.reset();
  err_pipe->read.reset();
  output.status = child.wait();
  return output;
}

Result<ToolOutput, AgentError> run_tool(const std::string& program,
                                        const std::vector<std::string>& args) {
  auto ran = run_captured(program, args);
  if (!ran) return fail(AgentError::Other(format_text(kFailedToStart, program, ran.error())));
  if (ran->status.success()) return std::move(*ran);
  return fail(AgentError::Other(format_text(kFailed, program, first_error_line(ran->err))));
}

Result<ExitStatus, std::string> run_passthrough(const std::string& program,
                                                const std::vector<std::string>& args) {
  auto pid = spawn(program, args, Wiring{});
  if (!pid) return fail(errno_text(pid.error()));
  return Child(*pid).wait();
}

Result<void, std::string> start_detached(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& cwd) {
  Wiring wiring;
  wiring.cwd = &cwd;
  auto pid = spawn(program, args, wiring);
  if (!pid) return fail(errno_text(pid.error()));
  // posix_spawn cannot double-fork, so a thread of ours stays to reap it and
  // no zombie is left behind.
  try {
    std::thread([child = *pid] { wait_for(child); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie once it ends.
  }
  return {};
}

}  // namespace wyn
