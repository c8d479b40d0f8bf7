// wyn_setup and wyn_setup_status as a client sees them: the install stage,
// the connection, the onboarding gate, the payload the application receives
// byte for byte, how its answers become results or errors, and the progress
// tool that never connects.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"
#include "support/fake_programs.hpp"

namespace wyn::test {
namespace {

// The methods an onboarding adds once the connection is live, in order: a ping before each ask,
// first the onboard_ready bridge ask and then __wyn_onboard itself.
const std::vector<std::string> kOnboardCalls = {"ping", "onboard_ready", "ping", "__wyn_onboard"};

Json started(const Json& install = nullptr) {
  return {{"attached", true},
          {"hint", "poll wyn_setup_status until done=true"},
          {"install", install},
          {"onboarding_started", true}};
}

// The same result without a hint, for a setup that connected but did not start onboarding.
Json not_started(const Json& install = nullptr) {
  return {{"attached", true}, {"install", install}, {"onboarding_started", false}};
}

// Tool failures are expected as JSON-RPC errors with -32603, the standard internal-error code.
// Comparing a whole error against this object also fails if the error carries a data member.
Json error_of(const std::string& message) { return {{"code", -32603}, {"message", message}}; }

// On a parse failure this records a non-fatal failure showing the text and returns an empty Json,
// so the test goes on.
Json read_json(const char* text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : Json();
}

// The default launched mode makes the server start the application, hence exactly one `open`.
TEST(SetupTools, NoFieldsConnectsWithoutOnboarding) {
  ToolHarness h;
  Json answer = h.call("wyn_setup", Json::object());
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(result_text(answer), json::write_pretty(not_started()));
  EXPECT_EQ(h.invocations("open").size(), 1u);
  // calls() keeps only call frames, so the agent's ready frame does not count. Connecting alone
  // sends none.
  EXPECT_TRUE(h.calls().empty());

  // Already connected: the second setup only pings; install false ignores the path.
  answer = h.call("wyn_setup", read_json(R"({"install":false,"msix_path":"/nowhere/x.dmg"})"));
  EXPECT_EQ(result_text(answer), json::write_pretty(not_started()));
  // methods_since(0) counts from the very first frame. The first setup sent no calls, so this
  // single ping is everything the second setup did.
  EXPECT_EQ(h.methods_since(0), std::vector<std::string>{"ping"});
  // Neither install program ran, because install is false even though msix_path is given.
  EXPECT_TRUE(h.invocations("hdiutil").empty());
  EXPECT_TRUE(h.invocations("ditto").empty());
  // Still one `open`: the live connection was reused and nothing was relaunched.
  EXPECT_EQ(h.invocations("open").size(), 1u);
}

// Per the cases below, a non-null providers or task_modes key is what starts onboarding. An empty
// providers array alone does not, but a task_modes object does, even one that holds only empty
// strings.
TEST(SetupTools, OnboardingRunsOnlyForProvidersOrTaskModes) {
  ToolHarness h(
      HarnessOptions().with_script(read_json(R"({"__wyn_onboard":[{"value":{"ok":true}}]})")));
  // This first setup connects. Every case below therefore starts from a live connection and begins
  // with a single ping.
  ASSERT_TRUE(h.call("wyn_setup", Json::object()).contains("result"));
  struct Case {
    const char* arguments;
    bool onboards;
  };
  const Case cases[] = {
      {R"({"active_provider":"openai"})", false},
      {R"({"download_models":false})", false},
      {R"({"providers":[],"active_provider":"openai","download_models":true})", false},
      {R"({"providers":null,"task_modes":null})", false},
      {R"({"providers":[{"provider":"openai"}]})", true},
      {R"({"task_modes":{"text":"api","sketch":"api","coloring":"local","book":"local"}})", true},
      {R"({"providers":[],"task_modes":{"text":"","sketch":"","coloring":"","book":""}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The frame count before the call, so methods_since reports only what this call sent.
    std::size_t before = h.calls().size();
    Json answer = h.call("wyn_setup", read_json(c.arguments));
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(result_text(answer), json::write_pretty(c.onboards ? started() : not_started()));
    // Connected already: ensure_connection pings, then the onboarding asks.
    std::vector<std::string> expected = {"ping"};
    // Onboarding calls follow the connection ping.
    if (c.onboards) expected.insert(expected.end(), kOnboardCalls.begin(), kOnboardCalls.end());
    EXPECT_EQ(h.methods_since(before), expected);
  }
}

// What the application receives, exactly as it travels in the call frame.
TEST(SetupTools, OnboardingPayloadReachesTheApplicationByteForByte) {
  ToolHarness h(
      HarnessOptions().with_script(read_json(R"({"__wyn_onboard":[{"value":{"ok":true}}]})")));
  struct Case {
    const char* arguments;
    const char* args;
  };
  // Traced mapping: snake_case fields become camelCase keys in sorted order, and the payload is
  // wrapped in a one-element array. A provider without api_key or model gets explicit nulls.
  // download_models defaults to true. activeProvider comes out as openai in the first case, where
  // it was not given. The third case drops activeProvider although it was given, because no
  // providers were sent. "é" stays literal rather than escaped.
  const Case cases[] = {
      {R"({"providers":[{"provider":"openai","api_key":"sk-1","model":"gpt-x"},{"provider":"gemini"}],)"
       R"("task_modes":{"text":"api","sketch":"local","coloring":"api","book":"local"}})",
       R"([{"activeProvider":"openai","downloadModels":true,"providers":[)"
       R"({"apiKey":"sk-1","model":"gpt-x","provider":"openai"},{"apiKey":null,"model":null,"provider":"gemini"}],)"
       R"("taskModes":{"book":"local","coloring":"api","sketch":"local","text":"api"}}])"},
      {R"({"providers":[],"active_provider":"","download_models":false,)"
       R"("task_modes":{"text":"a","sketch":"b","coloring":"c","book":"d"}})",
       R"([{"activeProvider":"","downloadModels":false,"providers":[],)"
       R"("taskModes":{"book":"d","coloring":"c","sketch":"b","text":"a"}}])"},
      {R"({"active_provider":"openai","task_modes":{"text":"é","sketch":"s","coloring":"c","book":"b"}})",
       R"([{"downloadModels":true,"taskModes":{"book":"b","coloring":"c","sketch":"s","text":"é"}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    Json answer = h.call("wyn_setup", read_json(c.arguments));
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    // Checked before back(), which must not be called on an empty vector.
    ASSERT_FALSE(h.calls().empty());
    EXPECT_EQ(h.calls().back().method, "__wyn_onboard");
    // The raw args text is compared, so key order, spacing and escaping must all match.
    EXPECT_EQ(h.calls().back().args, c.args);
  }
  // The keys went to the application and nowhere else.
  EXPECT_EQ(h.server_stderr().find("sk-1"), std::string::npos);
}

// Per the cases, only a JSON boolean true in ok counts as started, and error is then ignored. ok
// false with a string error makes that string the reason. Any other shape, including non-object
// answers, gives "unknown".
TEST(SetupTools, OnboardingAnswersDecideWhetherItStarted) {
  struct Case {
    const char* value;   // the application's answer to __wyn_onboard
    const char* reason;  // nullptr: started
  };
  const Case cases[] = {
      {R"({"ok":true,"error":"ignored"})", nullptr},
      {R"({"ok":false,"error":"no provider key"})", "no provider key"},
      {R"({"ok":false,"error":{"text":"x"}})", "unknown"},
      {R"({})", "unknown"},
      {R"({"ok":"true"})", "unknown"},
      {R"({"ok":1})", "unknown"},
      {R"([{"ok":true}])", "unknown"},
      {R"("started")", "unknown"},
      {R"(null)", "unknown"},
  };
  // One scripted response per case, in the order the cases run. The test relies on successive
  // __wyn_onboard calls getting them in that order.
  Json responses = Json::array();
  for (const auto& c : cases) {
    Json response = Json::object();
    response["value"] = read_json(c.value);
    responses.push_back(response);
  }
  // A last answer for the check after the loop.
  responses.push_back(read_json(R"({"value":{"ok":false,"error":"PAGE_IMPORT_BUSY"}})"));
  ToolHarness h(HarnessOptions().with_script(Json{{"__wyn_onboard", responses}}));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // providers triggers onboarding, so each setup sends exactly one __wyn_onboard.
    Json answer = h.call("wyn_setup", read_json(R"({"providers":[{"provider":"openai"}]})"));
    if (!c.reason) {
      ASSERT_TRUE(answer.contains("result")) << answer.dump();
      EXPECT_EQ(result_text(answer), json::write_pretty(started()));
      continue;
    }
    // The reason follows a fixed prefix.
    EXPECT_EQ(answer["error"], error_of(std::string("onboarding did not start: ") + c.reason))
        << answer.dump();
  }
  // A refusal goes through the whole error shaping, markers included.
  Json answer = h.call("wyn_setup", read_json(R"({"providers":[{"provider":"openai"}]})"));
  // The application's refusal string is kept in the message.
  EXPECT_EQ(answer["error"]["message"], "onboarding did not start: PAGE_IMPORT_BUSY");
  // Error shaping also attaches data.code, here PROJECT_IMAGE_INVALID for the PAGE_IMPORT_BUSY
  // refusal.
  EXPECT_EQ(answer["error"]["data"]["code"], "PROJECT_IMAGE_INVALID") << answer.dump();
}

TEST(SetupTools, ApplicationFailingTheOnboardingIsOneFixedMessage) {
  // The scripted answer is an eval error rather than a value, and its text includes the key.
  ToolHarness h(HarnessOptions().with_script(
      read_json(R"({"__wyn_onboard":[{"error":"TypeError: key sk-live-42 rejected"}]})")));
  Json answer = h.call(
      "wyn_setup", read_json(R"({"providers":[{"provider":"openai","api_key":"sk-live-42"}]})"));
  // The message is fixed, so nothing of the application's error text, key included, reaches the
  // client.
  EXPECT_EQ(answer["error"], error_of("__wyn_onboard failed in WYN (eval error)")) << answer.dump();
  // The key does not reach the server's log either.
  EXPECT_EQ(h.server_stderr().find("sk-live-42"), std::string::npos);
}

TEST(SetupTools, OnboardingBridgeAskFailingEndsBeforeTheOnboarding) {
  ToolHarness h(HarnessOptions().with_script(
      read_json(R"({"onboard_ready":[{"error":"bridge exploded"}]})")));
  Json answer =
      h.call("wyn_setup",
             read_json(R"({"task_modes":{"text":"a","sketch":"b","coloring":"c","book":"d"}})"));
  // Unlike __wyn_onboard, a failing onboard_ready ask keeps the application's text after the "JS
  // eval error: " prefix.
  EXPECT_EQ(answer["error"], error_of("JS eval error: bridge exploded")) << answer.dump();
  // The setup stops right after the failed ask, so neither the second ping nor __wyn_onboard is
  // sent.
  EXPECT_EQ(h.methods_since(0), (std::vector<std::string>{"ping", "onboard_ready"}));
}

TEST(SetupTools, SetupStatusAnswersOnlyOverALiveConnection) {
  ToolHarness h(HarnessOptions().with_script(
      read_json(R"({"onboard_state":[{"value":{"phase":"models","progress":40,"done":false}}]})")));
  // Before any setup the status tool fails at once. It checks nothing with pgrep, launches
  // nothing, and the agent receives no frame at all.
  Json answer = h.call("wyn_setup_status", Json::object());
  EXPECT_EQ(answer["error"],
            error_of("not attached to WYN — run wyn_setup or any project tool first"))
      << answer.dump();
  EXPECT_TRUE(h.invocations("pgrep").empty());
  EXPECT_TRUE(h.invocations("open").empty());
  EXPECT_TRUE(h.frames().empty());

  ASSERT_TRUE(h.call("wyn_setup", Json::object()).contains("result"));
  answer = h.call("wyn_setup_status", Json::object());
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  // The application's value comes back pretty-printed with sorted keys: the script lists phase,
  // progress, done, but the text shows done, phase, progress.
  EXPECT_EQ(result_text(answer),
            "{\n  \"done\": false,\n  \"phase\": \"models\",\n  \"progress\": 40\n}");
  // The bare setup sent no calls, so these two are the status tool's: a ping on the live
  // connection, then onboard_state.
  EXPECT_EQ(h.methods_since(0), (std::vector<std::string>{"ping", "onboard_state"}));
}

// The install stage runs first, and its refusal ends the tool before any
// connection is made.
TEST(SetupTools, InstallRunsBeforeTheConnection) {
  TempDir fixtures;
  const fs::path target = fixtures.path() / "Applications" / "Wynmere.app";
  const fs::path source = fixtures.path() / "build" / "Wynmere.app";
  fs::create_directories(source / "Contents");
  // With WYN_FAKE_VERSION_FROM_PLIST set, the version is read from this plist. 3.1.4 is reported
  // as 3.1.4.0.
  std::ofstream(source / "Contents" / "Info.plist")
      << "<key>CFBundleShortVersionString</key>\n<string>3.1.4</string>\n";
  const std::vector<std::string> env = {"WYN_MCP_APP_PATH=" + target.string(),
                                        "WYN_FAKE_VERSION_FROM_PLIST=1"};
  {
    ToolHarness h(HarnessOptions().with_env(env));
    // msix_path points at an app folder, which the install stage copies with ditto.
    Json answer = h.call("wyn_setup", {{"install", true}, {"msix_path", source.string()}});
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(result_text(answer),
              json::write_pretty(not_started("installed WYN 3.1.4.0 at " + target.string())));
    // The one copy happens before the one launch, so the install finished before the connection
    // was made.
    EXPECT_EQ(h.invocations("ditto").size(), 1u);
    EXPECT_EQ(h.invocations("open").size(), 1u);

    const std::string missing = (fixtures.path() / "missing.dmg").string();
    // A missing package is reported with its path.
    answer = h.call("wyn_setup", {{"install", true}, {"msix_path", missing}});
    EXPECT_EQ(answer["error"], error_of("package not found: " + missing)) << answer.dump();
  }
  {
    // The application runs: the installer refuses and nothing is attached.
    ToolHarness h(HarnessOptions().with_mode(AgentMode::absent).with_env(env));
    // In absent mode pgrep reports the application as running, which is what makes the install
    // stage refuse.
    Json answer = h.call("wyn_setup", {{"install", true}, {"msix_path", source.string()}});
    EXPECT_EQ(
        answer["error"],
        error_of("WYN is currently running — close it before the install stage can update it"))
        << answer.dump();
    EXPECT_TRUE(h.invocations("ditto").empty());
    // No session was being established, so the refusal ended the tool before any connection
    // attempt.
    EXPECT_EQ(h.server_stderr().find("establishing"), std::string::npos);
  }
}

}  // namespace
}  // namespace wyn::test
