// An exit signal runs the last work and then ends the process by that same
// signal; a signal the process was started ignoring stays ignored.
#include "runtime/exit_signals.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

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

// Waits for the signal to end the process; never returns.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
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
