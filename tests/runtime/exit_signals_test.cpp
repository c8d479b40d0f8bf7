// An exit signal runs the last work and then ends the process by that same
// signal; a signal the process was started ignoring stays ignored.
#include "runtime/exit_signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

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

// Waits for the signal to end the process, as the server does: this thread
// and one started after on_exit_signal sit in a read that never ends (a
// read restarted after the signal, as on standard input). Never returns.
[[noreturn]] void wait_for_the_end() {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(3);
  std::thread([fd = fds[0]] {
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
          ::kill(::getpid(), c.signal);
          wait_for_the_end();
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
        ::kill(::getpid(), SIGHUP);
        // Then a handled one, to see that the ignored one woke nobody.
        ::kill(::getpid(), SIGTERM);
        wait_for_the_end();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::exists(marker()));
}

}  // namespace
}  // namespace wyn::rt
