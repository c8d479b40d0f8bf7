// The session as seen from outside the server: which automation file the
// application is given, what the server logs, what is left behind, and how
// a failed launch reaches the client.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

TEST(SessionLifecycle, LaunchesOrAttachesThroughTheMatchingAutomationFile) {
  struct Case {
    AgentMode mode;
    const char* file;
    const char* via;
    const char* how;
    std::size_t opens;
  };
  // Launching writes the launch file and runs the launcher once; attaching to a running
  // application writes the attach file and runs nothing.
  const Case cases[] = {
      {AgentMode::launched, "wyn_automation.json", "LAUNCH", "launched", 1},
      {AgentMode::attached, "wyn_automation_attach.json", "ATTACH (WYN already running)",
       "attached", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ToolHarness h(HarnessOptions().with_mode(c.mode));
    Json answer = h.call("wyn_get_brainstorm", Json::object());
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(result_text(answer), "null");

    auto files = h.automation_files_read();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["file"], c.file);
    std::smatch m;
    const std::string content = files[0]["content"];
    // The file must be exactly this JSON: a 32-hex-digit token and a port, which is captured to
    // match the log lines.
    const std::regex form(R"(\{"automation":true,"token":"[0-9a-f]{32}","ws_port":([0-9]+)\})");
    ASSERT_TRUE(std::regex_match(content, m, form)) << content;
    const std::string port = m[1];

    const std::string establishing =
        "[wyn-mcp] establishing session on port " + port + " via " + c.via + "\n";
    const std::string established =
        "[wyn-mcp] session established (port " + port + ", " + c.how + ")\n";
    const std::string err = h.server_stderr();
    auto first = err.find(establishing);
    auto second = err.find(established);
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_NE(second, std::string::npos) << err;
    // The establishing line must come before the established line.
    EXPECT_LT(first, second);
    // Announced in the file is the port the agent reached.
    EXPECT_EQ(h.frames().front(), R"({"type":"ready"})");

    // Both automation files are gone once the session is established.
    EXPECT_FALSE(fs::exists(kLaunchFile));
    EXPECT_FALSE(fs::exists(kAttachFile));
    EXPECT_EQ(h.invocations("open").size(), c.opens);
  }
}

TEST(SessionLifecycle, FailedLaunchReachesTheClientAndLeavesNothingBehind) {
  ToolHarness h(HarnessOptions().with_mode(AgentMode::none).with_env({"WYN_FAKE_OPEN_EXIT=1"}));
  // The launcher exits with status 1, and a second attempt checks that the failure leaves nothing
  // that changes the next call.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    Json answer = h.call("wyn_get_plan", Json::object());
    EXPECT_EQ(answer["error"],
              Json({{"code", -32603},
                    {"message",
                     "Installed Wynmere not found. Install it (wyn_setup with install:true), set "
                     "WYN_MCP_APP_PATH=/path/to/Wynmere.app, or set WYN_MCP_DEV=1 for a dev "
                     "launch."}}))
        << answer.dump();
    EXPECT_FALSE(fs::exists(kLaunchFile));
    EXPECT_FALSE(fs::exists(kAttachFile));
    // Nothing is stored, so every call tries again.
    EXPECT_EQ(h.invocations("open").size(), static_cast<std::size_t>(attempt));
  }
  // No attempt ever logs an established session.
  EXPECT_EQ(h.server_stderr().find("session established"), std::string::npos);
}

}  // namespace
}  // namespace wyn::test
