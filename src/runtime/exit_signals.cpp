#include "runtime/exit_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace wyn::rt {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal's action is still the default: nothing here installs a handler.
[[noreturn]] void end_by(int signal) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // Unblocked in this thread alone, the raised signal is delivered here, at
  // once; any other exit signal that came meanwhile stays pending.
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Reached only when the default action did not end the process.
  std::_Exit(128 + signal);
}

void watch(const sigset_t& watched, const std::function<void()>& before_exit) {
  int signal = 0;
  int rc = 0;
  while ((rc = ::sigwait(&watched, &signal)) == EINTR) {
  }
  // sigwait fails otherwise only for a set of invalid signals, which this
  // one is not.
  if (rc != 0) return;
  try {
    before_exit();
  } catch (...) {
    // The process ends by the signal all the same.
  }
  end_by(signal);
}

}  // namespace

bool on_exit_signal(std::function<void()> before_exit) {
  sigset_t watched;
  sigemptyset(&watched);
  bool any = false;
  for (int s : kExitSignals) {
    struct sigaction current {};
    ::sigaction(s, nullptr, &current);
    // A signal the parent had us ignore would have ended nothing. Blocked, it
    // would be kept pending instead of dropped, and sigwait would take it.
    if (current.sa_handler == SIG_IGN) continue;
    sigaddset(&watched, s);
    any = true;
  }
  if (!any) return true;
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &watched, &previous);
  try {
    std::thread([watched, f = std::move(before_exit)] { watch(watched, f); }).detach();
  } catch (const std::exception&) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  return true;
}

}  // namespace wyn::rt
