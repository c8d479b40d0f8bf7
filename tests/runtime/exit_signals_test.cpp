// An exit signal runs the last work and then ends the process by that same
// signal; a signal the process was started ignoring stays ignored.
#include "runtime/exit_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wyn::rt {
namespace {

namespace fs = std::filesystem;

class ExitSignals : public ::testing::Test {
 protected:
  // The default death-test style forks without starting the binary anew, so
  // the child writes into the folder this process made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wyn-exit-signals-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path marker() const { return dir_ / "ran"; }

 private:
  fs::path dir_;
};

// The exit signals as a process started by a shell in the foreground has
// them, whatever the test runner was started with (a background job ignores
// SIGINT, nohup SIGHUP).
void start_with_default_signals() {
  sigset_t exit_signals;
  sigemptyset(&exit_signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    ::signal(s, SIG_DFL);
    sigaddset(&exit_signals, s);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &exit_signals, nullptr);
}

// Sends `signals` to the process while it waits as the server does: this
// thread in a read that never ends (restarted after a signal, as on standard
// input), and the sender, started after on_exit_signal, sleeping and then
// reading too. The process must end by one of them. Never returns.
[[noreturn]] void signal_while_reading(std::vector<int> signals) {
  // A process the signal failed to end ends by SIGALRM: the expectation
  // fails instead of the run hanging.
  ::alarm(30);
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(3);
  std::thread([fd = fds[0], signals] {
    // Long enough for the main thread to be in its read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int s : signals) ::kill(::getpid(), s);
    char byte;
    for (;;) (void)::read(fd, &byte, 1);
  }).detach();
  char byte;
  for (;;) (void)::read(fds[0], &byte, 1);
}

TEST_F(ExitSignals, TheLastWorkRunsAndTheProcessEndsByTheSignal) {
  struct Case {
    int signal;
    bool work_throws;
  };
  const Case cases[] = {{SIGTERM, false}, {SIGINT, false}, {SIGHUP, false}, {SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.work_throws ? ", work throws" : ""));
    std::error_code ec;
    fs::remove(marker(), ec);
    const fs::path file = marker();
    EXPECT_EXIT(
        {
          start_with_default_signals();
          const bool throws = c.work_throws;
          if (!on_exit_signal([file, throws] {
                std::ofstream(file) << "ran";
                if (throws) throw std::runtime_error("cleanup failed");
              })) {
            std::_Exit(2);
          }
          signal_while_reading({c.signal});
        },
        ::testing::KilledBySignal(c.signal), "");
    EXPECT_TRUE(fs::exists(marker()));
  }
}

TEST_F(ExitSignals, ASignalIgnoredAtTheStartStaysIgnored) {
  const fs::path file = marker();
  EXPECT_EXIT(
      {
        start_with_default_signals();
        ::signal(SIGHUP, SIG_IGN);
        if (!on_exit_signal([file] { std::ofstream(file) << "ran"; })) std::_Exit(2);
        // SIGHUP, then a handled one, to see that the ignored one woke nobody.
        signal_while_reading({SIGHUP, SIGTERM});
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(marker()));
}

}  // namespace
}  // namespace wyn::rt
