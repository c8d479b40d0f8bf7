// The end of the process removes the automation files that establishments
// cut short have left, only those still holding the token this process put
// in them, and lets no file be written afterwards. It closes the writing for
// the whole process, so it has an executable of its own.
#include "wyn/session.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "support/session_harness.hpp"

namespace wyn {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool appears(const fs::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(OwnAutomationFiles, TheEndRemovesOnlyFilesStillHoldingOurTokenAndWritesNoneAfter) {
  SessionHarness h;
  // Not running, and `open` starts nothing: both establishments wait.
  h.app_running(false);
  auto config_in = [&](const char* folder) {
    SessionConfig c = h.config();
    c.shared_dir = h.shared / folder;
    c.launch_wait = 3s;
    fs::create_directories(c.shared_dir);
    return c;
  };
  Session ours(config_in("ours"));
  Session replaced(config_in("replaced"));
  Session fifo(config_in("fifo"));
  const fs::path our_file = h.shared / "ours" / "wyn_automation.json";
  const fs::path replaced_file = h.shared / "replaced" / "wyn_automation.json";
  const fs::path fifo_file = h.shared / "fifo" / "wyn_automation.json";

  std::optional<Result<AgentHandle, AgentError>> our_end, replaced_end, fifo_end;
  auto our_done = h.start(ensure_connection(ours), our_end);
  auto replaced_done = h.start(ensure_connection(replaced), replaced_end);
  auto fifo_done = h.start(ensure_connection(fifo), fifo_end);
  ASSERT_TRUE(appears(our_file));
  ASSERT_TRUE(appears(replaced_file));
  ASSERT_TRUE(appears(fifo_file));
  // Another server on the machine put its own file in place of ours.
  const std::string theirs =
      R"({"automation":true,"token":")" + std::string(32, 'e') + R"(","ws_port":50000})";
  { std::ofstream(h.shared / "replaced" / ".theirs", std::ios::binary) << theirs; }
  fs::rename(h.shared / "replaced" / ".theirs", replaced_file);
  // A FIFO nobody writes to must not hold up the end: reading it would wait.
  ASSERT_EQ(::mkfifo((h.shared / "fifo" / ".fifo").c_str(), 0600), 0);
  fs::rename(h.shared / "fifo" / ".fifo", fifo_file);

  remove_own_automation_files();

  EXPECT_FALSE(fs::exists(our_file));
  EXPECT_EQ(read_file(replaced_file), theirs);
  EXPECT_TRUE(fs::is_fifo(fifo_file));

  // From here on no establishment leaves a file behind.
  Session later(config_in("later"));
  auto answer = h.run(ensure_connection(later));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            AgentError::Other("launch flag write failed: " +
                              std::error_code(ECANCELED, std::system_category()).message()));
  EXPECT_TRUE(fs::is_empty(h.shared / "later"));

  our_done.get();
  replaced_done.get();
  fifo_done.get();
  EXPECT_FALSE(our_end->ok());
  EXPECT_FALSE(replaced_end->ok());
  EXPECT_FALSE(fifo_end->ok());
}

}  // namespace
}  // namespace wyn
