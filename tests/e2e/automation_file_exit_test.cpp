// The automation file does not outlive the server, however it ends: the end of
// input while the application is still starting, or a signal from the host
// while a session is being established. A file that another server has put
// in its place since is left alone.
#include <signal.h>
#include <string.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kGetPlan =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wyn_get_plan"}})";

// What another server on the machine does: its own file, moved into place.
void replace_with(const fs::path& path, const std::string& content) {
  const fs::path temp = path.parent_path() / ".other-server.tmp";
  std::ofstream(temp, std::ios::binary) << content;
  fs::rename(temp, path);
}

TEST(AutomationFileExit, InputClosedWhileTheApplicationStartsKeepsTheFileUntilTheProcessEnds) {
  // The agent connects long after the 5 s drain.
  ToolHarness h(HarnessOptions().with_agent_delay(8s));
  ASSERT_TRUE(h.server().send_line(kGetPlan));
  std::this_thread::sleep_for(200ms);
  h.server().close_stdin();

  ASSERT_TRUE(h.server().wait_stderr_contains(kStopLine, 10s)) << h.server_stderr();
  // Said goodbye, but the application still starting must find its file.
  EXPECT_TRUE(fs::exists(kLaunchFile));
  auto status = h.server().wait_exit(30s);
  ASSERT_TRUE(status) << h.server_stderr();
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0})) << describe(*status);
  EXPECT_EQ(h.automation_files_read().size(), 1u);
  EXPECT_FALSE(fs::exists(kLaunchFile));
  EXPECT_FALSE(fs::exists(kAttachFile));
  const std::string err = h.server_stderr();
  EXPECT_EQ(err.substr(err.size() - kStopLine.size()), kStopLine) << err;
}

TEST(AutomationFileExit, AnExitSignalDuringTheEstablishmentRemovesTheFileAndEndsByThatSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    // Not running, and `open` starts nothing: the server waits for an agent.
    ToolHarness h(HarnessOptions().with_mode(AgentMode::none));
    ASSERT_TRUE(h.server().send_line(kGetPlan));
    ASSERT_TRUE(eventually([] { return fs::exists(kLaunchFile); }, 10s)) << h.server_stderr();

    h.server().kill(signal);
    auto status = h.server().wait_exit(10s);
    ASSERT_TRUE(status) << h.server_stderr();
    const ExitStatus by_signal{false, 0, signal};
    EXPECT_EQ(*status, by_signal) << describe(*status);
    h.expect_end(by_signal);
    EXPECT_FALSE(fs::exists(kLaunchFile));
    EXPECT_EQ(h.server_stderr().find("client disconnected"), std::string::npos);
  }
}

TEST(AutomationFileExit, AFileAnotherServerPutInItsPlaceIsLeftAlone) {
  ToolHarness h(HarnessOptions().with_mode(AgentMode::none));
  ASSERT_TRUE(h.server().send_line(kGetPlan));
  ASSERT_TRUE(eventually([] { return fs::exists(kLaunchFile); }, 10s)) << h.server_stderr();
  const std::string ours = read_file(kLaunchFile);
  const std::string theirs =
      R"({"automation":true,"token":")" + std::string(32, 'e') + R"(","ws_port":50000})";
  ASSERT_NE(ours, theirs);
  replace_with(kLaunchFile, theirs);

  h.server().kill(SIGTERM);
  auto status = h.server().wait_exit(10s);
  ASSERT_TRUE(status) << h.server_stderr();
  h.expect_end(ExitStatus{false, 0, SIGTERM});
  EXPECT_EQ(read_file(kLaunchFile), theirs);
  std::error_code ec;
  fs::remove(kLaunchFile, ec);
}

}  // namespace
}  // namespace wyn::test
