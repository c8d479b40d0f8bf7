// Hook readiness: how often the readiness method is asked, which answers
// count as ready, when the deadline is tested, and the texts of a wait that
// gives up. The application is "already running": the test starts the agent.
#include "wyn/hooks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/session_harness.hpp"

namespace wyn {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using ::testing::ElementsAre;

// Counts the recorded calls whose method equals the given name; each comparison adds 1 or 0. For
// calls agentops_ready, ping, agentops_ready it gives 2 for agentops_ready and 1 for ping.
std::size_t asks(const SessionHarness& h, const std::string& method) {
  std::size_t n = 0;
  for (auto& m : h.agent.call_methods()) n += m == method;
  return n;
}

// One scripted wait: answers is a JSON array spliced into the script under agentops_ready, limit
// is the deadline handed to wait_for_hook, ready the expected result and asks the expected number
// of agentops_ready calls. name also becomes the test's name through the instantiation's name
// generator.
struct WaitCase {
  const char* name;
  const char* answers;  // the script's responses for agentops_ready
  Duration limit;
  bool ready;
  std::size_t asks;
};

class WaitForHookTest : public ::testing::TestWithParam<WaitCase> {};

// The wait must come back ok in every case: a false or non-boolean answer is a plain false result,
// not an error. The ask count shows where the wait stopped, so FalseTwiceThenTrue with 20s must
// ask exactly three times.
TEST_P(WaitForHookTest, AsksUntilTrueOrTheDeadline) {
  const WaitCase& c = GetParam();
  SessionHarness h;
  h.app_running(true);
  // For the False case this builds {"agentops_ready":[{"value":false}]}; the scripted agent gives
  // the array's answers in order, one per ask.
  h.agent.write_script(std::string(R"({"agentops_ready":)") + c.answers + "}");
  test::ScriptedAgent app(h.agent, h.shared);
  Session session(h.config());

  auto ready = h.run(wait_for_hook(session, "agentops_ready", c.limit));

  ASSERT_TRUE(ready.ok()) << format_agent_error(ready.error());
  EXPECT_EQ(*ready, c.ready);
  EXPECT_EQ(asks(h, "agentops_ready"), c.asks);
}

// A zero limit has passed by the first answer: a true answer still counts,
// and any other answer ends the wait at once, without a second ask.
INSTANTIATE_TEST_SUITE_P(
    Answers, WaitForHookTest,
    ::testing::Values(WaitCase{"TrueAtOnce", R"([{"value":true}])", 20s, true, 1},
                      WaitCase{"TrueAfterTheDeadline", R"([{"value":true}])", 0s, true, 1},
                      WaitCase{"FalseTwiceThenTrue",
                               R"([{"value":false},{"value":false},{"value":true}])", 20s, true, 3},
                      WaitCase{"False", R"([{"value":false}])", 0s, false, 1},
                      WaitCase{"StringTrue", R"([{"value":"true"}])", 0s, false, 1},
                      WaitCase{"NumberOne", R"([{"value":1}])", 0s, false, 1},
                      WaitCase{"Null", R"([{"value":null}])", 0s, false, 1},
                      WaitCase{"Object", R"([{"value":{"ready":true}}])", 0s, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Three answers mean two waits between asks; the ping before each later ask shows that every ask
// after the first goes through the session's own connection check.
TEST(WaitForHook, PausesBetweenAsksAndPingsBeforeEachLaterAsk) {
  SessionHarness h;
  h.app_running(true);
  h.agent.write_script(R"({"agentops_ready":[{"value":false},{"value":false},{"value":true}]})");
  test::ScriptedAgent app(h.agent, h.shared);
  Session session(h.config());

  // The clock is read around the whole wait, so the measured time covers every pause between asks.
  const auto start = std::chrono::steady_clock::now();
  auto ready = h.run(wait_for_hook(session, "agentops_ready", 20s));
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(ready.ok()) << format_agent_error(ready.error());
  EXPECT_TRUE(*ready);
  // The first ask made the connection; each later one is a session call of
  // its own, checked by a ping first.
  EXPECT_THAT(h.agent.calls(),
              ElementsAre(R"({"args":[],"id":1,"method":"agentops_ready","type":"call"})",
                          R"({"args":[],"id":2,"method":"ping","type":"call"})",
                          R"({"args":[],"id":3,"method":"agentops_ready","type":"call"})",
                          R"({"args":[],"id":4,"method":"ping","type":"call"})",
                          R"({"args":[],"id":5,"method":"agentops_ready","type":"call"})"));
  // Two pauses of kHookPollPause, 700ms each as DefaultLimitsAreTheFixedOnes pins, give the 1400ms
  // floor; only a lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(took, 1400ms);
}

// An error answer ends the wait at once even with time left: the later true answer is never asked
// for, and the text comes back unchanged as a JsEval error.
TEST(WaitForHook, AnAskAnsweredWithAnErrorEndsTheWait) {
  SessionHarness h;
  h.app_running(true);
  h.agent.write_script(R"({"onboard_ready":[{"error":"bridge exploded"},{"value":true}]})");
  test::ScriptedAgent app(h.agent, h.shared);
  Session session(h.config());

  auto ready = h.run(wait_for_hook(session, "onboard_ready", 20s));

  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error(), AgentError::JsEval("bridge exploded"));
  EXPECT_EQ(asks(h, "onboard_ready"), 1u);
}

// No scripted agent is made, and attach_wait is cut to 200ms so the failed attach comes quickly;
// only the prefix is compared (rfind at 0), since the text after the colon is the underlying
// cause.
TEST(WaitForHook, AFailedConnectionEndsTheWaitWithItsError) {
  SessionHarness h;
  h.app_running(true);  // but no agent ever connects
  SessionConfig config = h.config();
  config.attach_wait = 200ms;
  Session session(config);

  auto ready = h.run(wait_for_hook(session, "agentops_ready", 20s));

  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().text().rfind("WYN never connected its automation agent (attach): ", 0),
            0u)
      << ready.error().text();
}

using Ensure = std::function<boost::asio::awaitable<Result<void, AgentError>>(Session&, Duration)>;

// ensure holds ensure_agent_hooks or ensure_onboard_bridge behind one signature so both share one
// test; method is the readiness hook each asks, text the exact Other error it gives when the
// deadline passes unready.
struct EnsureCase {
  const char* name;
  Ensure ensure;
  const char* method;
  const char* text;
};

class EnsureReadyTest : public ::testing::TestWithParam<EnsureCase> {};

// The first call, with 1s, gets the true answer and succeeds; the second, with 0s, gets false, and
// since a zero limit has already passed, it gives up after that single ask, so the hook is asked
// exactly twice in all.
TEST_P(EnsureReadyTest, SucceedsOnTrueAndGivesItsTextAtTheDeadline) {
  const EnsureCase& c = GetParam();
  SessionHarness h;
  h.app_running(true);
  // For OnboardBridge this builds {"onboard_ready":[{"value":true},{"value":false}]}.
  h.agent.write_script(std::string(R"({")") + c.method + R"(":[{"value":true},{"value":false}]})");
  test::ScriptedAgent app(h.agent, h.shared);
  Session session(h.config());

  auto ready = h.run(c.ensure(session, 1s));
  ASSERT_TRUE(ready.ok()) << format_agent_error(ready.error());

  auto gave_up = h.run(c.ensure(session, 0s));
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error(), AgentError::Other(c.text));
  EXPECT_EQ(asks(h, c.method), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EnsureReadyTest,
    ::testing::Values(
        EnsureCase{"AgentHooks", [](Session& s, Duration d) { return ensure_agent_hooks(s, d); },
                   "agentops_ready",
                   "connected WYN lacks the agent hooks (__wyn_get_plan/__wyn_run_pipeline) — "
                   "the installed build predates wyn-mcp; rebuild + reinstall the MSIX"},
        EnsureCase{"OnboardBridge",
                   [](Session& s, Duration d) { return ensure_onboard_bridge(s, d); },
                   "onboard_ready",
                   "WYN's onboarding bridge never came up (__wyn_onboard_ready) — is the app "
                   "still on its startup screens?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnsureReady, DefaultLimitsAreTheFixedOnes) {
  EXPECT_EQ(kAgentHooksLimit, 20s);
  EXPECT_EQ(kOnboardBridgeLimit, 30s);
  EXPECT_EQ(kHookPollPause, 700ms);
}

// The same arguments are sent twice: the first answer's value comes back as Json, the second
// answer's error comes back as JsEval with its text unchanged.
TEST(CallHook, PassesTheArgumentsAndTheAnswerOrErrorThrough) {
  SessionHarness h;
  h.app_running(true);
  h.agent.write_script(
      R"({"__wyn_set_plan":[{"value":{"saved":true}},{"error":"PROJECT_IMAGE_INVALID: page 2"}]})");
  test::ScriptedAgent app(h.agent, h.shared);
  Session session(h.config());
  const Json args = Json::parse(R"([{"rows":[{"index":1,"subject":"cat"}]},"x"])");

  auto saved = h.run(call_hook(session, "__wyn_set_plan", args));
  auto refused = h.run(call_hook(session, "__wyn_set_plan", args));

  ASSERT_TRUE(saved.ok()) << format_agent_error(saved.error());
  EXPECT_EQ(*saved, Json::parse(R"({"saved":true})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), AgentError::JsEval("PROJECT_IMAGE_INVALID: page 2"));
  // No readiness ask: the hook itself, then the ping of the second call.
  EXPECT_THAT(h.agent.call_methods(), ElementsAre("__wyn_set_plan", "ping", "__wyn_set_plan"));
  // The first call on the connection carries id 1 and the argument array exactly as given; the
  // expected string must match the sent text byte for byte.
  EXPECT_EQ(
      h.agent.calls().front(),
      R"({"args":[{"rows":[{"index":1,"subject":"cat"}]},"x"],"id":1,"method":"__wyn_set_plan","type":"call"})");
}

}  // namespace
}  // namespace wyn
