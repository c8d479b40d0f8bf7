// The end of input does not cut short a call the application is already
// carrying out: an answer ready within the drain is written before the
// goodbye; after the drain the server says goodbye, but it exits only once
// that call has come back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHookDelayMs = 6500;       // longer than the 5 s drain
constexpr int kQuickHookDelayMs = 2500;  // well within it

// Sends a call of wyn_get_plan and waits until the application has it.
void call_and_wait_for_the_hook(ToolHarness& h, int id) {
  ASSERT_TRUE(h.server().send_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                   R"(,"method":"tools/call","params":{"name":"wyn_get_plan"}})"));
  auto hook_seen = [&] {
    for (const auto& c : h.calls()) {
      if (c.method == "__wyn_get_plan") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(hook_seen, std::chrono::seconds(60))) << h.server_stderr();
}

TEST(Shutdown, AnAnswerReadyWithinTheDrainIsWrittenBeforeTheStopLine) {
  ToolHarness h(HarnessOptions().with_script(
      {{"__wyn_get_plan", {{{"value", 1}, {"delay_ms", kQuickHookDelayMs}}}}}));
  call_and_wait_for_the_hook(h, 8);
  if (HasFatalFailure()) return;
  h.server().close_stdin();

  ASSERT_TRUE(h.server().wait_stderr_contains(kStopLine, std::chrono::seconds(20)))
      << h.server_stderr();
  // Written before the stop line, so it is in the pipe already.
  auto line = h.server().read_line(std::chrono::seconds(2));
  ASSERT_TRUE(line) << h.server_stderr();
  auto answer = json::read(*line);
  ASSERT_TRUE(answer) << *line;
  EXPECT_EQ((*answer)["id"], 8);
  EXPECT_EQ(result_text(*answer), "1") << *line;
  auto status = h.server().wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0}));
  EXPECT_EQ(h.server().rest_of_stdout(std::chrono::milliseconds(100)), "");
  const std::string err = h.server_stderr();
  ASSERT_GE(err.size(), kStopLine.size());
  EXPECT_EQ(err.substr(err.size() - kStopLine.size()), kStopLine) << err;
}

TEST(Shutdown, ACallStillRunningAfterTheDrainIsFinishedBeforeTheProcessExits) {
  ToolHarness h(HarnessOptions().with_script(
      {{"__wyn_get_plan", {{{"value", 1}, {"delay_ms", kHookDelayMs}}}}}));
  call_and_wait_for_the_hook(h, 7);
  if (HasFatalFailure()) return;
  auto sent = Clock::now();

  h.server().close_stdin();
  ASSERT_TRUE(h.server().wait_stderr_contains("client disconnected", std::chrono::seconds(10)));
  auto status = h.server().wait_exit(std::chrono::seconds(30));
  auto exited = Clock::now();

  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0}));
  // The answer came too late for the drain, so nothing was written for it...
  EXPECT_EQ(h.server().rest_of_stdout(std::chrono::milliseconds(100)), "");
  // ...but the process waited for the application's reply before it ended.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(exited - sent).count(),
            kHookDelayMs - 500);
}

}  // namespace
}  // namespace wyn::test
