// The fake macOS programs of tests/fakes/bin as seen from a test: a fresh log
// folder, PATH with the fakes first, and readers for what each fake recorded
// (see tests/fakes/README.md).
//
//   FakePrograms fakes;                       // also a scratch folder
//   fakes.env().set("WYN_FAKE_RUNNING", "1");
//   ASSERT_TRUE(is_app_running());
//   EXPECT_EQ(fakes.calls("pgrep"), (Calls{{"-x", "wyn"}}));
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/env_guard.hpp"

namespace wyn::test {

// A folder of its own under the temporary folder, removed with everything in
// it when the value goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Calls = std::vector<std::vector<std::string>>;

// One invocation's .proc record.
struct FakeProc {
  long pid = 0;
  std::string cwd;      // physical path
  std::string fds;      // e.g. "0 1 2"
  std::string blocked;  // SigBlk of /proc/<pid>/status, e.g. "0000000000000000"; "-": no /proc
  std::string ignored;  // SigIgn, the same way
};

// The standard signals (1 to 31) in a SigBlk or SigIgn mask as
// /proc/<pid>/status writes it (hex). The real-time ones above are the C
// library's own: glibc's posix_spawn starts every child with its two
// internal ones ignored.
std::vector<int> standard_signals_in(const std::string& hex_mask);

// The .proc records of `program` in a fake log folder.
std::vector<FakeProc> read_procs(const std::filesystem::path& log_dir, std::string_view program);

class FakePrograms {
 public:
  // Puts tests/fakes/bin first on PATH and points WYN_FAKE_LOG_DIR at a new
  // folder; the guard restores both (and whatever else env() touched).
  FakePrograms();

  static std::filesystem::path bin_dir();
  EnvGuard& env() { return env_; }
  const std::filesystem::path& log_dir() const { return logs_.path(); }
  // A scratch folder that lives as long as this value.
  const std::filesystem::path& scratch() const { return scratch_.path(); }

  // The argv (without the program name) of every recorded invocation.
  Calls calls(std::string_view program) const;
  std::vector<FakeProc> procs(std::string_view program) const;
  // Waits until program has recorded at least n invocations.
  bool wait_for_calls(std::string_view program, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

 private:
  TempDir logs_;
  TempDir scratch_;
  EnvGuard env_;
};

// All lines of a file without their LF; none when it cannot be read.
std::vector<std::string> read_lines(const std::filesystem::path& file);

// Waits until pred() holds, polling; false when the time ran out.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace wyn::test
