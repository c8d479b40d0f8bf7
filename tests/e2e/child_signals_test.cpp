// The programs the server starts begin with no signal blocked and none
// ignored, although the server blocks the exit signals in every thread (its
// watcher takes them) and ignores SIGPIPE: a blocked or ignored signal would
// survive exec, and the application would never see its SIGTERM. The harness
// starts the server itself with every signal at its default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

TEST(ChildSignals, EveryKindOfChildStartsWithNoSignalBlockedOrIgnored) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    // What the server runs: `pgrep` and its output captured; `open` waited
    // for; `pnpm` (the dev launch) detached.
    std::vector<std::string> programs;
  };
  const Case cases[] = {
      {"installed application", {}, {"pgrep", "open"}},
      {"development build",
       {"WYN_MCP_DEV=1", "WYN_MCP_WYN_SRC=" + fs::temp_directory_path().string()},
       {"pnpm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolHarness h(
        HarnessOptions().with_env(c.env).with_script({{"__wyn_get_plan", {{{"value", 1}}}}}));
    EXPECT_EQ(result_text(h.call("wyn_get_plan", Json::object())), "1");
    for (const auto& program : c.programs) {
      SCOPED_TRACE(program);
      // A detached child may still be recording itself once the call is answered.
      ASSERT_TRUE(eventually([&] { return !h.invocations(program).empty(); }));
      const auto procs = h.procs(program);
      ASSERT_FALSE(procs.empty());
      for (const auto& proc : procs) {
        if (proc.blocked == "-") GTEST_SKIP() << "no /proc to read a child's signals from";
        EXPECT_EQ(standard_signals_in(proc.blocked), std::vector<int>{}) << proc.blocked;
        EXPECT_EQ(standard_signals_in(proc.ignored), std::vector<int>{}) << proc.ignored;
      }
    }
  }
}

}  // namespace
}  // namespace wyn::test
