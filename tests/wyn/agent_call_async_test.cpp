/*
 * Checks agent_call_async, which writes a call frame to a fake agent over a bridge started by
 * start_agent_ws and resumes the awaiting coroutine with the agent's value, its error, a stall or
 * a disconnect. Calls are spawned on a Runtime as coroutines whose results arrive as futures,
 * while the test thread plays the agent by reading frames and writing answers, or an echo thread
 * answers them. The cases cover passing answers on, dropping an answer that comes after a timeout,
 * an ended bridge, a request dropped before it was sent, a full queue that must not block the
 * worker, and many callers racing replies against their timers.
 */
#include "wyn/agent_ws.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent_printers.hpp"
#include "fake_agent.hpp"
#include "runtime/runtime.hpp"

namespace wyn {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::FakeAgent;
using test::kToken;
using Reply = Result<Json, AgentError>;

// Throws instead of returning an error so that a bridge that fails to start ends the test at once;
// `connect` is the only limit the tests vary, and 50ms or 300ms are used below to make the bridge
// give up without an agent.
StartedBridge start(Duration connect = 5s) {
  auto started = start_agent_ws(std::string(kToken), connect, 2s, 2s);
  if (!started) throw std::runtime_error("start_agent_ws: " + started.error());
  return std::move(*started);
}

// The exact frame the bridge must write, compared as text, so key order (args, id, method, type)
// and compact form matter; call_text(1, "held") gives
// {"args":[],"id":1,"method":"held","type":"call"}.
std::string call_text(std::uint64_t id, std::string_view method, std::string_view args = "[]") {
  return "{\"args\":" + std::string(args) + ",\"id\":" + std::to_string(id) + ",\"method\":\"" +
         std::string(method) + "\",\"type\":\"call\"}";
}

// An ok answer whose value is the given Json written compactly, as the fake agent sends it.
std::string result_text(std::uint64_t id, const Json& value) {
  return "{\"type\":\"result\",\"id\":" + std::to_string(id) +
         ",\"ok\":true,\"value\":" + json::write_compact(value) + "}";
}

// The coroutine keeps its own copy of the handle, as a session's caller
// keeps its own. Optional only because co_spawn's future needs a default.
using PendingReply = std::future<std::optional<Reply>>;

asio::awaitable<std::optional<Reply>> call_with(AgentHandle handle, std::string method, Json args,
                                 Duration reply_timeout) {
  co_return co_await agent_call_async(handle, std::move(method), std::move(args), reply_timeout);
}

// Returns at once; the call runs on the runtime's threads and the future becomes ready when the
// coroutine finishes.
PendingReply spawn_call(rt::Runtime& runtime, const AgentHandle& handle, std::string method,
                              Json args = Json::array(), Duration reply_timeout = 10s) {
  return asio::co_spawn(runtime.io(),
                        call_with(handle, std::move(method), std::move(args), reply_timeout),
                        asio::use_future);
}

// Answers up to `count` calls, each with its own arguments as the value;
// the number of calls it saw.
std::future<int> echo_agent(FakeAgent& agent, int count) {
  // Stops after `count` answers or on the first exception, such as a failed read once the bridge
  // closes. `seen` grows only after a send, so the result counts answers actually written.
  return std::async(std::launch::async, [&agent, count] {
    int seen = 0;
    try {
      for (; seen < count; ++seen) {
        auto frame = Json::parse(agent.read_text());
        agent.send_text(result_text(frame["id"].get<std::uint64_t>(), frame["args"]));
      }
    } catch (const std::exception&) {
    }
    return seen;
  });
}

struct Connected {
  StartedBridge bridge;
  std::unique_ptr<FakeAgent> agent;
};

// Throws unless the fake agent's greeting makes the handle report connected within 5s, so every
// test using this starts with a live agent.
Connected connected() {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  if (!wait_connected(bridge.handle, 5s)) throw std::runtime_error("agent never connected");
  return {std::move(bridge), std::move(agent)};
}

TEST(AgentCallAsync, PassesTheAgentsAnswersOn) {
  struct Case {
    const char* answer;  // %d stands for the call's id
    Reply expected;
  };
  // An ok answer without a value comes back as a null Json, and ok:false becomes a JsEval error
  // carrying the agent's error text.
  const Case cases[] = {
      {R"({"type":"result","id":%d,"ok":true,"value":{"alive":true}})", Json({{"alive", true}})},
      {R"({"type":"result","id":%d,"ok":true})", Json(nullptr)},
      {R"({"type":"result","id":%d,"ok":false,"error":"boom"})", fail(AgentError::JsEval("boom"))},
  };
  rt::Runtime runtime(2);
  auto [bridge, agent] = connected();
  // Ids start at 1 on a fresh bridge and rise by one per call, which the expected frames rely on.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto call = spawn_call(runtime, bridge.handle, "__wyn_set_plan",
                           Json::parse(R"([{"z":1,"a":"é"},2])"));
    // The object's keys come out sorted, "a" before "z", and the é is written through unescaped.
    EXPECT_EQ(agent->read_text(), call_text(++id, "__wyn_set_plan", R"([{"a":"é","z":1},2])"));
    char text[128];
    // Puts the call's id where %d is; every answer fits easily in 128 bytes.
    std::snprintf(text, sizeof text, c.answer, static_cast<int>(id));
    agent->send_text(text);
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    auto got = *call.get();
    ASSERT_EQ(got.ok(), c.expected.ok()) << testing::PrintToString(got);
    if (got) {
      EXPECT_EQ(*got, *c.expected);
      continue;
    }
    EXPECT_EQ(got.error(), c.expected.error());
  }
}

TEST(AgentCallAsync, ATimedOutCallIsStillSentAndItsLateAnswerGoesNowhere) {
  rt::Runtime runtime(2);
  auto [bridge, agent] = connected();
  // A 100-character method name checks that the stall message keeps only its first 80 characters.
  const std::string method(100, 's');
  auto slow = spawn_call(runtime, bridge.handle, method, Json::array(), 200ms);
  EXPECT_EQ(agent->read_text(), call_text(1, method));
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  auto stalled = *slow.get();
  ASSERT_FALSE(stalled) << testing::PrintToString(stalled);
  EXPECT_EQ(stalled.error(), AgentError::Timeout("operation stalled: " + std::string(80, 's')));

  auto next = spawn_call(runtime, bridge.handle, "next");
  // This answer is for the timed-out call with id 1; it must be dropped, so the next call, which
  // got id 2, still receives "own" and not "late".
  agent->send_text(result_text(1, "late"));
  EXPECT_EQ(agent->read_text(), call_text(2, "next"));
  agent->send_text(result_text(2, "own"));
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  auto answer = *next.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, "own");
}

TEST(AgentCallAsync, ABridgeThatEndedIsTheTaskGone) {
  rt::Runtime runtime(2);
  auto never = start(50ms);
  ASSERT_FALSE(wait_connected(never.handle, 5s));
  // A default-constructed handle and one whose bridge gave up with no agent both have to end with
  // the same Disconnected error, not hang.
  const AgentHandle handles[] = {AgentHandle{}, never.handle};
  for (const auto& handle : handles) {
    auto call = spawn_call(runtime, handle, "ping");
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    auto got = *call.get();
    ASSERT_FALSE(got) << testing::PrintToString(got);
    EXPECT_EQ(got.error(), AgentError::Disconnected("ws task gone"));
  }
}

TEST(AgentCallAsync, ARequestDroppedUnansweredStallsAtOnce) {
  rt::Runtime runtime(2);
  // Nobody connects: the request waits in the queue until the bridge gives
  // up on its first connection and drops it, long before its own limit.
  auto bridge = start(300ms);
  // The 120s limit would outlast the 30s wait, so a ready future here shows the call ended when
  // its request was dropped, not when its own timer fired.
  auto call = spawn_call(runtime, bridge.handle, "ping", Json::array(), 120s);
  ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
  auto got = *call.get();
  ASSERT_FALSE(got) << testing::PrintToString(got);
  EXPECT_EQ(got.error(), AgentError::Timeout("operation stalled: ping"));
}

TEST(AgentCallAsync, AFullQueueIsWaitedOutOffTheWorkersAndServedInOrder) {
  // One worker: the calls reach the queue in the order they are spawned,
  // and a call that blocked it would stop every other.
  rt::Runtime runtime(1);
  auto [bridge, agent] = connected();
  auto held = spawn_call(runtime, bridge.handle, "held");
  EXPECT_EQ(agent->read_text(), call_text(1, "held"));

  std::vector<PendingReply> queued;
  // With "held" unanswered, these eight calls are expected to take up the queue, leaving the call
  // below to wait for a place.
  for (int i = 0; i < 8; ++i) queued.push_back(spawn_call(runtime, bridge.handle, "q" + std::to_string(i)));
  // Its 1s limit is shorter than the 1.5s wait below, so finishing during that wait would mean its
  // timer ran while it was still waiting for a place.
  auto tenth = spawn_call(runtime, bridge.handle, "tenth", Json::array(), 1s);

  // The tenth waits for a place, and its own limit has not begun.
  EXPECT_EQ(tenth.wait_for(1500ms), std::future_status::timeout);
  // The single worker runs this post only if no call is blocking it while waiting for the queue.
  auto probe = std::make_shared<std::promise<void>>();
  auto probed = probe->get_future();
  asio::post(runtime.io(), [probe] { probe->set_value(); });
  EXPECT_EQ(probed.wait_for(5s), std::future_status::ready) << "the worker is blocked";

  // Answering "held" frees the queue; the eight queued calls must then reach the agent in spawn
  // order with ids 2 to 9, and the tenth last with id 10.
  agent->send_text(result_text(1, "held"));
  for (int i = 0; i < 8; ++i) {
    const std::string method = "q" + std::to_string(i);
    EXPECT_EQ(agent->read_text(), call_text(2 + i, method));
    agent->send_text(result_text(2 + i, method));
  }
  EXPECT_EQ(agent->read_text(), call_text(10, "tenth"));
  agent->send_text(result_text(10, "tenth"));

  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  auto first = *held.get();
  ASSERT_TRUE(first) << testing::PrintToString(first);
  EXPECT_EQ(*first, "held");
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(queued[i].wait_for(10s), std::future_status::ready) << i;
    auto got = *queued[i].get();
    ASSERT_TRUE(got) << i << ": " << testing::PrintToString(got);
    EXPECT_EQ(*got, "q" + std::to_string(i));
  }
  ASSERT_EQ(tenth.wait_for(10s), std::future_status::ready);
  auto last = *tenth.get();
  ASSERT_TRUE(last) << testing::PrintToString(last);
  EXPECT_EQ(*last, "tenth");
}

// Each caller checks every answer against its own arguments; more callers
// than the queue has places, so some of them wait out a full queue.
asio::awaitable<int> own_answers(AgentHandle handle, int caller, int calls) {
  int own = 0;
  for (int i = 0; i < calls; ++i) {
    Json args = Json::array({caller, i});
    auto got = co_await agent_call_async(handle, "echo", args);
    if (got && *got == args) ++own;
  }
  co_return own;
}

TEST(AgentCallAsync, ConcurrentCallersEachGetTheirOwnAnswers) {
  // Each caller awaits its calls one at a time, so at most twelve are in flight, and 12 × 25 = 300
  // calls in all.
  constexpr int kCallers = 12;
  constexpr int kCalls = 25;
  rt::Runtime runtime(4);
  auto [bridge, agent] = connected();
  auto answering = echo_agent(*agent, kCallers * kCalls);
  std::vector<std::future<int>> callers;
  for (int k = 0; k < kCallers; ++k) {
    callers.push_back(
        asio::co_spawn(runtime.io(), own_answers(bridge.handle, k, kCalls), asio::use_future));
  }
  for (int k = 0; k < kCallers; ++k) {
    ASSERT_EQ(callers[k].wait_for(60s), std::future_status::ready) << k;
    // A caller counts only answers equal to its own {caller, i} arguments, so 25 means every reply
    // went back to the call that sent it.
    EXPECT_EQ(callers[k].get(), kCalls) << "caller " << k;
  }
  EXPECT_EQ(answering.get(), kCallers * kCalls);
}

// Limits close to the round trip let the reply and the timer race: every
// call ends once, with its own answer or as stalled, and is sent either way.
asio::awaitable<int> racing_calls(AgentHandle handle, int calls, Duration limit) {
  int wrong = 0;
  for (int i = 0; i < calls; ++i) {
    Json args = Json::array({i});
    auto got = co_await agent_call_async(handle, "race", args, limit);
    const bool own = got && *got == args;
    const bool stalled = !got && got.error() == AgentError::Timeout("operation stalled: race");
    if (!own && !stalled) ++wrong;
  }
  co_return wrong;
}

TEST(AgentCallAsync, AReplyRacingTheTimerEndsTheCallOnce) {
  constexpr int kCalls = 200;
  rt::Runtime runtime(4);
  auto [bridge, agent] = connected();
  auto answering = echo_agent(*agent, kCalls);
  std::vector<std::future<int>> runs;
  // Three runs of 200 / 4 = 50 calls with 50us, 200us and 1ms limits, then one of 200 − 150 = 50
  // calls with a zero limit.
  for (Duration limit : {Duration(50us), Duration(200us), Duration(1ms)}) {
    runs.push_back(asio::co_spawn(runtime.io(), racing_calls(bridge.handle, kCalls / 4, limit),
                                  asio::use_future));
  }
  runs.push_back(asio::co_spawn(runtime.io(),
                                racing_calls(bridge.handle, kCalls - 3 * (kCalls / 4), 0us),
                                asio::use_future));
  for (auto& run : runs) {
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
  }
  // Every call reached the agent, stalled or not.
  EXPECT_EQ(answering.get(), kCalls);
}

}  // namespace
}  // namespace wyn
