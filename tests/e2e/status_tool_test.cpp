// wyn_status as a client sees it: the machine's state, an attach to an
// application that already runs (never a launch), and what the application
// reports about itself.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

constexpr const char* kAttachAdvice =
    ". The installed build must include the automation attach support — rebuild/reinstall the "
    "MSIX, or set WYN_MCP_DEV=1 to drive a dev build.";

// The snapshot, read back from the one text item; its text must be the
// pretty form of what it holds.
Json snapshot_of(const Json& answer) {
  auto snapshot = json::read(result_text(answer));
  if (!snapshot) {
    ADD_FAILURE() << "not a snapshot: " << answer.dump();
    return Json();
  }
  // The snapshot is re-serialized and compared with the text, so the server's exact pretty form,
  // with sorted keys and two-space indent, is checked too.
  EXPECT_EQ(result_text(answer), json::write_pretty(*snapshot));
  return *snapshot;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one character past each hit, so overlapping matches count: count("aaa",
  // "aa") is 2.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// In none mode pgrep reports nothing running and `open` starts nothing, so the status tool has
// nothing to attach to.
TEST(StatusTool, ReportsTheMachineWithoutStartingAnything) {
  // mkdtemp fills in the Xs in place and returns the created folder.
  std::string pattern = (fs::temp_directory_path() / "wyn-app-XXXXXX").string();
  fs::path apps = ::mkdtemp(pattern.data());
  fs::create_directories(apps / "W.app" / "Contents");
  { std::ofstream(apps / "W.app" / "Contents" / "Info.plist") << "<plist/>"; }

  struct Case {
    std::vector<std::string> env;
    Json installed_version;
    bool dev_mode;
  };
  // Per the cases, the padded app path still yields a version, "TRUE" enables dev mode, and "1 "
  // with a trailing space does not. An empty WYN_FAKE_VERSION leaves installed_version null. 1.4.2
  // is reported as 1.4.2.0.
  const Case cases[] = {
      {{}, nullptr, false},
      {{"WYN_MCP_APP_PATH= " + (apps / "W.app").string() + " ", "WYN_FAKE_VERSION=1.4.2",
        "WYN_MCP_DEV=TRUE"},
       "1.4.2.0",
       true},
      {{"WYN_MCP_APP_PATH=" + (apps / "W.app").string(), "WYN_FAKE_VERSION=", "WYN_MCP_DEV=1 "},
       nullptr,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    // The negotiated protocol only chooses the schema the answers are checked against. The
    // snapshot's protocol_version stays 2.
    ToolHarness h(
        HarnessOptions().with_mode(AgentMode::none).with_env(c.env).with_protocol("2025-11-25"));
    Json answer = h.call("wyn_status", {{"verbose", true}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["isError"], false);
    // No attach_error appears: with nothing running, the attach does not count as failed.
    EXPECT_EQ(snapshot_of(answer), Json({{"attached", false},
                                         {"dev_mode", c.dev_mode},
                                         {"installed_version", c.installed_version},
                                         {"mcp_version", "0.1.0"},
                                         {"protocol_version", 2},
                                         {"running", false}}));
    // Two running checks (the answer's and the attach's), no launch, no file.
    EXPECT_EQ(h.invocations("pgrep"), (std::vector<std::string>{"-x\twyn", "-x\twyn"}));
    EXPECT_TRUE(h.invocations("open").empty());
    EXPECT_TRUE(h.invocations("pnpm").empty());
    // Neither automation file was written to the shared folder.
    EXPECT_FALSE(fs::exists(kLaunchFile));
    EXPECT_FALSE(fs::exists(kAttachFile));
    EXPECT_EQ(h.server_stderr().find("establishing"), std::string::npos);
  }
  fs::remove_all(apps);
}

// One server, one attach, many status calls: each row is what the
// application's onboarding status answers on that call.
TEST(StatusTool, AttachesToTheRunningApplicationAndReadsItsAnswers) {
  struct Row {
    const char* onboarding;  // the answer's JSON, or "" when the call fails
    Json app_version;
    Json protocol_compatible;
  };
  // protocolVersion is compatible only as the integer 2. 2.0, "2", 3, null and -2 are all false,
  // and an answer without the key gives null. appVersion is copied whatever its type. Non-object
  // answers leave both fields null. An empty string makes the call fail.
  const Row rows[] = {
      {R"({"appVersion":"1.4.2","keys":{"openai":true},"protocolVersion":2})", "1.4.2", true},
      {R"({"appVersion":"1.4.2","protocolVersion":2.0})", "1.4.2", false},
      {R"({"protocolVersion":"2"})", nullptr, false},
      {R"({"appVersion":{"major":1},"protocolVersion":3})", {{"major", 1}}, false},
      {R"({"protocolVersion":null})", nullptr, false},
      {R"({"protocolVersion":-2})", nullptr, false},
      {R"({"appVersion":"x"})", "x", nullptr},
      {"true", nullptr, nullptr},
      {"[2]", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  Json route = Json::array(), onboarding = Json::array();
  for (const auto& row : rows) {
    route.push_back({{"value", "/project/plan"}});
    // Tests the first character: an empty string means this row's onboarding call fails.
    if (*row.onboarding) {
      onboarding.push_back({{"value", *json::read(row.onboarding)}});
    } else {
      onboarding.push_back({{"error", "onboarding bridge down"}});
    }
  }
  // One more route answer, a failure, for the call after the loop.
  route.push_back({{"error", "route unavailable"}});
  // A single __wyn_get_progress answer is scripted, yet every call expects it in the snapshot.
  const Json progress = {{"stages", {{"sketch", 3}}}, {"total", 24}};
  Json script = {{"route", route},
                 {"__wyn_onboard_status", onboarding},
                 {"__wyn_get_progress", Json::array({{{"value", progress}}})}};
  ToolHarness h(HarnessOptions()
                    .with_mode(AgentMode::attached)
                    .with_script(script)
                    .with_route("hello-route"));

  const Json base = {{"dev_mode", false},
                     {"installed_version", nullptr},
                     {"mcp_version", "0.1.0"},
                     {"protocol_version", 2},
                     {"running", true}};
  bool first = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.onboarding);
    std::size_t before = h.calls().size();
    Json answer = h.call("wyn_status", Json::object());
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    Json expected = base;
    expected["attached"] = true;
    expected["route"] = "/project/plan";
    expected["project_progress"] = progress;
    // When the onboarding call fails, onboarding, app_version and protocol_compatible are all left
    // out of the snapshot, not set to null.
    if (*row.onboarding) {
      expected["onboarding"] = *json::read(row.onboarding);
      expected["app_version"] = row.app_version;
      expected["protocol_compatible"] = row.protocol_compatible;
    }
    EXPECT_EQ(snapshot_of(answer), expected);
    // The attach happens once; later calls ping the live connection first.
    std::vector<std::string> methods = {
        "ping", "route", "ping", "__wyn_onboard_status", "ping", "__wyn_get_progress"};
    // Later calls first ping the existing connection. Within a call, a ping still precedes each
    // ask.
    if (!first) methods.insert(methods.begin(), "ping");
    EXPECT_EQ(h.methods_since(before), methods);
    // Every status ask is sent with empty args.
    for (const auto& call : h.calls()) EXPECT_EQ(call.args, "[]") << call.method;
    first = false;
  }

  // The application stops answering "route": nothing it says is reported.
  Json answer = h.call("wyn_status", Json::object());
  // Once route fails, attached is false and route, onboarding and progress all disappear from the
  // snapshot.
  Json expected = base;
  expected["attached"] = false;
  EXPECT_EQ(snapshot_of(answer), expected);

  // Eleven status calls share one session.
  EXPECT_EQ(count(h.server_stderr(), "establishing session"), 1u);
  EXPECT_NE(h.server_stderr().find("via ATTACH (WYN already running)"), std::string::npos);
  auto files = h.automation_files_read();
  // The agent read only the attach automation file, never the launch one.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["file"], "wyn_automation_attach.json");
  EXPECT_TRUE(h.invocations("open").empty());
  EXPECT_FALSE(fs::exists(kAttachFile));
  EXPECT_FALSE(fs::exists(kLaunchFile));
}

// In absent mode the application runs but no agent connects. The status tool still returns a
// result, with the failure as a string in attach_error.
TEST(StatusTool, FailedAttachIsReportedInTheAnswer) {
  ToolHarness h(HarnessOptions().with_mode(AgentMode::absent));
  Json answer = h.call("wyn_status", Json::object());
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  Json snapshot = snapshot_of(answer);
  ASSERT_TRUE(snapshot["attach_error"].is_string()) << snapshot.dump();
  const std::string error = snapshot["attach_error"];
  // rfind at position 0 is a starts-with check.
  EXPECT_EQ(error.rfind("WYN never connected its automation agent (attach): ", 0), 0u) << error;
  EXPECT_TRUE(error.ends_with(kAttachAdvice)) << error;
  // With attach_error removed, the rest must match exactly: running is true but attached is false.
  snapshot.erase("attach_error");
  EXPECT_EQ(snapshot, Json({{"attached", false},
                            {"dev_mode", false},
                            {"installed_version", nullptr},
                            {"mcp_version", "0.1.0"},
                            {"protocol_version", 2},
                            {"running", true}}));
  EXPECT_TRUE(h.invocations("open").empty());
  EXPECT_FALSE(fs::exists(kAttachFile));
}

}  // namespace
}  // namespace wyn::test
