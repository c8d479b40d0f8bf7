// The end of input does not cut short a call the application is already
// carrying out: after the drain the server says goodbye, but it exits only
// once that call has come back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHookDelayMs = 6500;  // longer than the 5 s drain

TEST(Shutdown, ACallStillRunningAfterTheDrainIsFinishedBeforeTheProcessExits) {
  ToolHarness h(HarnessOptions().with_script(
      {{"__wyn_get_plan", {{{"value", 1}, {"delay_ms", kHookDelayMs}}}}}));
  ASSERT_TRUE(h.server().send_line(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"wyn_get_plan"}})"));
  auto deadline = Clock::now() + std::chrono::seconds(60);
  auto hook_seen = [&] {
    for (const auto& c : h.calls()) {
      if (c.method == "__wyn_get_plan") return true;
    }
    return false;
  };
  while (!hook_seen() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hook_seen()) << h.server_stderr();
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
