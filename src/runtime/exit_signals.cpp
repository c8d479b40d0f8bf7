#include "runtime/exit_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"

namespace wyn::rt {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the wake-up pipe, read by the handler.
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

// Only async-signal-safe work here: one byte, the signal's number, into the
// pipe. The write end is non-blocking, so a full pipe (which already holds a
// wake-up) cannot stall the thread the signal interrupted.
void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] auto n = ::write(g_wake_fd.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

void set_action(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kExitSignals) sigaddset(&action.sa_mask, s);
  // Calls the signal interrupts go on as if nothing happened.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

[[noreturn]] void end_by(int signal) {
  set_action(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Reached only when the default action did not end the process.
  std::_Exit(128 + signal);
}

void watch(int read_fd, const std::function<void()>& before_exit) {
  unsigned char signal = 0;
  for (;;) {
    auto n = ::read(read_fd, &signal, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    // The write end is never closed, so this does not happen; should it,
    // the signals must not be left with a handler nobody answers.
    for (int s : kExitSignals) set_action(s, SIG_DFL);
    return;
  }
  try {
    before_exit();
  } catch (...) {
    // The process ends by the signal all the same.
  }
  end_by(signal);
}

}  // namespace

bool on_exit_signal(std::function<void()> before_exit) {
  auto pipe = make_cloexec_pipe();
  if (!pipe) return false;
  // The handler must never block the thread it interrupts.
  ::fcntl(pipe->write.get(), F_SETFL, ::fcntl(pipe->write.get(), F_GETFL) | O_NONBLOCK);
  try {
    std::thread([read_fd = pipe->read.get(), f = std::move(before_exit)] {
      watch(read_fd, f);
    }).detach();
  } catch (const std::exception&) {
    return false;
  }
  // Both ends stay open for the life of the process.
  pipe->read.release();
  g_wake_fd.store(pipe->write.release());
  for (int s : kExitSignals) {
    struct sigaction current {};
    ::sigaction(s, nullptr, &current);
    // A signal the parent had us ignore would have ended nothing.
    if (current.sa_handler == SIG_IGN) continue;
    set_action(s, on_signal);
  }
  return true;
}

}  // namespace wyn::rt
