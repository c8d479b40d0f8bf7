/*
 * Drives the WebSocket bridge from outside: each test starts a bridge on a local port, plays the
 * agent with FakeAgent or a RawClient over TCP, and checks what the bridge sends, answers and
 * reports. The order the tests follow is start, then the agent's upgrade and hello with the token.
 * Next wait_connected takes the route once. Then agent_call sends call frames with ids counting up
 * from 1 and waits for the matching result. Around that the tests pin retries of a call over three
 * connections, the connect, read and reconnect limits, and a queue of eight waiting requests. They
 * also cover the bridge ending with its last handle, and socket and thread details.
 */
#include "wyn/bridge/agent_ws.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "agent_printers.hpp"
#include "fake_agent.hpp"
#include "support/time_limits.hpp"

namespace wyn {
namespace {

using namespace std::chrono_literals;
using test::FakeAgent;
using test::hello_text;
using test::kToken;
using test::port_closed_within;
using Reply = Result<Json, AgentError>;

// The exact error text a wrong or missing token produces: Other from a call, Disconnected from
// wait_connected.
constexpr std::string_view kHandshakeFailed = "WS agent handshake failed (missing/wrong token)";

// Passed to start_agent_ws in this order: connect, io, reconnect; tests shorten the limit they
// exercise so its timeout shows up quickly.
struct Limits {
  Duration connect = 5s;
  Duration io = 2s;
  Duration reconnect = 2s;
};

// Throws on failure so each test can use the bridge's port and handle directly.
StartedBridge start(Limits limits = {}) {
  auto started = start_agent_ws(std::string(kToken), limits.connect, limits.io, limits.reconnect);
  if (!started) throw std::runtime_error("start_agent_ws: " + started.error());
  return std::move(*started);
}

// Builds the text render_call gives, keys in sorted order args, id, method, type; args must
// already be compact JSON with sorted keys.
std::string call_text(std::uint64_t id, std::string_view method, std::string_view args = "[]") {
  return "{\"args\":" + std::string(args) + ",\"id\":" + std::to_string(id) + ",\"method\":\"" +
         std::string(method) + "\",\"type\":\"call\"}";
}

// A successful result frame for id; value is spliced in as JSON text, so a string needs its own
// quotes.
std::string result_text(std::uint64_t id, std::string_view value) {
  return "{\"type\":\"result\",\"id\":" + std::to_string(id) +
         ",\"ok\":true,\"value\":" + std::string(value) + "}";
}

// The call runs on a thread of its own with its own copy of the handle, as
// a session's call does.
std::future<Reply> call_async(AgentHandle handle, std::string method, Json args = Json::array(),
                              Duration reply_timeout = 10s) {
  // The handle is moved into the lambda, so the caller's copy stays usable while the thread's copy
  // lives until the call returns.
  return std::async(std::launch::async,
                    [handle = std::move(handle), method = std::move(method), args = std::move(args),
                     reply_timeout] { return agent_call(handle, method, args, reply_timeout); });
}

// A plain TCP client for the phases before the WebSocket exists.
struct RawClient {
  // io is declared before socket, so it is built first and the socket can be constructed from it.
  explicit RawClient(std::uint16_t port) : socket(io) {
    socket.connect(test::tcp::endpoint(test::asio::ip::make_address("127.0.0.1"), port));
  }
  void write(std::string_view text) { test::asio::write(socket, test::asio::buffer(text)); }
  // The response head, up to and without the empty line.
  std::string read_head() {
    std::string head;
    char c;
    // Reads one byte at a time so nothing past the blank line is taken from the socket.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      test::asio::read(socket, test::asio::buffer(&c, 1));
      head += c;
    }
    return head.substr(0, head.size() - 4);
  }
  test::asio::io_context io;
  test::tcp::socket socket;
};

TEST(AgentBridge, GreetsTheAgentAndCarriesCalls) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port, kToken, "project/7");
  auto route = wait_connected(bridge.handle, 5s);
  ASSERT_TRUE(route) << testing::PrintToString(route);
  EXPECT_EQ(*route, "project/7");

  // The first call takes id 1; args default to an empty array.
  auto first = call_async(bridge.handle, "ping");
  EXPECT_EQ(agent->read_text(), call_text(1, "ping"));
  agent->send_text(result_text(1, R"({"alive":true})"));
  auto answer = first.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, Json({{"alive", true}}));

  auto second = call_async(bridge.handle, "__wyn_set_plan", Json::parse(R"([{"z":1,"a":"é"},2])"));
  // On the way out the object's keys are sorted and é passes through as raw UTF-8.
  EXPECT_EQ(agent->read_text(), call_text(2, "__wyn_set_plan", R"([{"a":"é","z":1},2])"));
  agent->send_text(result_text(2, "[3]"));
  answer = second.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, Json::array({3}));
}

struct HelloCase {
  const char* name;
  std::string text;
  // The route wait_connected should return, empty when the hello has none or a null one, or the
  // error it should report.
  Result<std::optional<std::string>, AgentError> expected;
};

// Upper-cases ASCII letters; the cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Runs the reader on the text so the expected message is whatever json::read reports; if the
// reader accepted it, the placeholder makes the comparison fail.
AgentError bad_json(const std::string& text) {
  auto read = json::read(text);
  return AgentError::Other(read ? "(reader accepted it)" : "bad json frame: " + read.error());
}

TEST(AgentBridge, ReadsTheFirstTextMessageAsTheHello) {
  const std::string t(kToken);
  const std::string q = "\"" + t + "\"";
  const auto handshake = AgentError::Other(std::string(kHandshakeFailed));
  const auto none = std::optional<std::string>();
  const std::string two_values = R"({"type":"hello","token":)" + q + R"(}{"x":1})";
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Worked rules: for a repeated token the last copy counts. An array must hold exactly three
  // elements, type, token and route, so a two-element array fails on its length and [1] fails on
  // its first element's type. With token 7 and route false, route is reported first because keys
  // are checked in sorted order. 128 nested arrays, two values or plain text fail in the reader,
  // before any hello check.
  const HelloCase cases[] = {
      {"object with route", R"({"type":"hello","token":)" + q + R"(,"route":"r/1"})", {"r/1"}},
      {"null route, extra key", R"({"type":"hello","token":)" + q + R"(,"route":null,"extra":1})",
       none},
      {"array of three", R"(["hello",)" + q + ",null]", none},
      {"array with route", R"(["hello",)" + q + R"(,"r"])", {"r"}},
      {"white space around", "\n {\"type\":\"hello\",\"token\":" + q + "} \t", none},
      {"token repeated, last right", R"({"type":"hello","token":"x","token":)" + q + "}", none},
      {"token repeated, last wrong", R"({"type":"hello","token":)" + q + R"(,"token":"x"})",
       fail(handshake)},
      {"array of two", R"(["hello",)" + q + "]",
       fail(AgentError::Other(
           "bad hello: invalid length 2, expected struct HelloFrame with 3 elements"))},
      {"array of four", R"(["hello",)" + q + ",null,1]",
       fail(AgentError::Other("bad hello: invalid length 4, expected fewer elements in array"))},
      {"empty array", "[]",
       fail(AgentError::Other(
           "bad hello: invalid length 0, expected struct HelloFrame with 3 elements"))},
      {"element of wrong type before the end", "[1]",
       fail(AgentError::Other("bad hello: invalid type: integer `1`, expected a string"))},
      {"token a number", R"({"type":"hello","token":5})",
       fail(AgentError::Other("bad hello: invalid type: integer `5`, expected a string"))},
      {"first bad key in sorted order", R"({"type":"hello","token":7,"route":false})",
       fail(AgentError::Other("bad hello: invalid type: boolean `false`, expected a string"))},
      {"a string", R"("hello")",
       fail(AgentError::Other(
           "bad hello: invalid type: string \"hello\", expected struct HelloFrame"))},
      {"null", "null",
       fail(AgentError::Other("bad hello: invalid type: null, expected struct HelloFrame"))},
      {"type in other case", R"({"type":"Hello","token":)" + q + "}", fail(handshake)},
      {"token in other case", R"({"type":"hello","token":")" + upper(t) + "\"}", fail(handshake)},
      {"token longer", R"({"type":"hello","token":")" + t + "0\"}", fail(handshake)},
      {"token shorter", R"({"type":"hello","token":")" + t.substr(0, 31) + "\"}", fail(handshake)},
      {"token missing", R"({"type":"hello","route":"r"})", fail(handshake)},
      {"token null", R"({"type":"hello","token":null})", fail(handshake)},
      {"type missing", R"({"token":)" + q + "}", fail(handshake)},
      {"a result frame first", R"({"type":"result","id":1,"ok":true})", fail(handshake)},
      {"two JSON values", two_values, fail(bad_json(two_values))},
      {"not JSON", "hello", fail(bad_json("hello"))},
      {"nested too deep", too_deep, fail(bad_json(too_deep))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bridge per case, since a failed hello ends the bridge.
    auto bridge = start();
    auto agent = FakeAgent::connect(bridge.port);
    agent->send_text(c.text);
    auto got = wait_connected(bridge.handle, 5s);
    ASSERT_EQ(got.ok(), c.expected.ok()) << testing::PrintToString(got);
    if (got) {
      EXPECT_EQ(*got, *c.expected);
      // On success the bridge answers the hello with a ready frame.
      EXPECT_EQ(agent->read_text(), R"({"type":"ready"})");
      continue;
    }
    // Whatever the cause, wait_connected reports it as Disconnected carrying the cause's text.
    EXPECT_EQ(got.error(), AgentError::Disconnected(c.expected.error().text()));
    // Dropped without an answer.
    EXPECT_NE(agent->read_until_closed(), test::asio::error::timed_out);
  }
}

TEST(AgentBridge, AnswersPingsAndSkipsOtherMessagesBeforeTheHello) {
  auto bridge = start();
  auto agent = FakeAgent::connect(bridge.port);
  // A ping and a binary frame come before the hello; only the text hello is read as one.
  agent->ping("before hello");
  agent->send_binary(std::string("\x01\x02", 2));
  agent->send_text(hello_text(kToken, "r"));
  EXPECT_EQ(agent->read_text(), R"({"type":"ready"})");
  // The pong carries the ping's payload back.
  EXPECT_THAT(agent->pongs(), testing::ElementsAre("before hello"));
  auto route = wait_connected(bridge.handle, 5s);
  ASSERT_TRUE(route) << testing::PrintToString(route);
  EXPECT_EQ(*route, "r");
}

struct FirstConnectionCase {
  const char* name;
  // Connects whatever the case needs and returns it type-erased so it stays alive until the case
  // ends; an empty pointer means nobody connects.
  std::function<std::shared_ptr<void>(std::uint16_t port)> agent;
  std::string failure;  // a prefix where the rest is the WebSocket layer's wording
  // Set for texts whose tail comes from the WebSocket layer: only the prefix is matched, plus a
  // check that something follows it.
  bool prefix_only = false;
};

TEST(AgentBridge, AFailedFirstConnectionIsReportedOnceAndEndsTheBridge) {
  const FirstConnectionCase cases[] = {
      {"nobody connects", [](std::uint16_t) { return std::shared_ptr<void>(); },
       "accept timed out"},
      {"no upgrade request",
       [](std::uint16_t port) {
         auto clients = std::make_shared<std::vector<std::unique_ptr<RawClient>>>();
         clients->push_back(std::make_unique<RawClient>(port));
         // The real agent arriving a moment later does not help any more.
         std::this_thread::sleep_for(50ms);
         clients->push_back(std::make_unique<RawClient>(port));
         return std::shared_ptr<void>(clients);
       },
       "ws upgrade timed out"},
      {"not an upgrade request",
       [](std::uint16_t port) {
         auto client = std::make_shared<RawClient>(port);
         client->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
         return std::shared_ptr<void>(client);
       },
       "ws upgrade: ", true},
      {"no hello",
       [](std::uint16_t port) { return std::shared_ptr<void>(FakeAgent::connect(port)); },
       "read timed out"},
      {"stream ends before the hello",
       [](std::uint16_t port) {
         std::shared_ptr<FakeAgent> agent = FakeAgent::connect(port);
         agent->drop();
         return std::shared_ptr<void>(agent);
       },
       "stream closed"},
      {"close frame before the hello",
       [](std::uint16_t port) {
         std::shared_ptr<FakeAgent> agent = FakeAgent::connect(port);
         agent->send_close_frame();
         return std::shared_ptr<void>(agent);
       },
       "close frame"},
      {"unmasked frame before the hello",
       [](std::uint16_t port) {
         // The agent keeps its end open: the bridge must not wait for it.
         std::shared_ptr<FakeAgent> agent = FakeAgent::connect(port);
         agent->send_raw("\x81\x02hi");
         return std::shared_ptr<void>(agent);
       },
       "recv: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Connect and read limits of 300 ms make each failure arrive quickly; the reconnect limit
    // keeps its default.
    auto bridge = start({.connect = 300ms, .io = 300ms});
    auto keep = c.agent(bridge.port);
    auto report = wait_connected(bridge.handle, 5s);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), AgentError::Kind::Disconnected);
    if (c.prefix_only) {
      EXPECT_THAT(report.error().text(), testing::StartsWith(c.failure));
      EXPECT_GT(report.error().text().size(), c.failure.size());
    } else {
      EXPECT_EQ(report.error().text(), c.failure);
    }
    // format_agent_error puts WYN agent disconnected: before a Disconnected text.
    EXPECT_EQ(format_agent_error(report.error()),
              "WYN agent disconnected: " + report.error().text());

    // After the first connection fails the bridge is gone: calls get ws task gone and the
    // listening port closes.
    auto call = agent_call(bridge.handle, "ping", Json::array(), 5s);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error(), AgentError::Disconnected("ws task gone"));
    EXPECT_EQ(format_agent_error(call.error()), "WYN agent disconnected: ws task gone");
    EXPECT_TRUE(port_closed_within(bridge.port, 5s));
  }
}

TEST(AgentBridge, WaitConnectedIsTakenOnceAcrossCopies) {
  auto bridge = start();
  std::atomic<bool> started{false};
  // started plus the 100 ms sleep let the first wait get under way before the copy asks.
  auto first = std::async(std::launch::async, [h = bridge.handle, &started] {
    started = true;
    return wait_connected(h, 10s);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(100ms);

  AgentHandle copy = bridge.handle;
  auto second = wait_connected(copy, 10s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), AgentError::Other("wait_connected already called"));
  // format_agent_error shows an Other text bare.
  EXPECT_EQ(format_agent_error(second.error()), "wait_connected already called");
  // Refusing the second wait leaves the first still waiting.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

  auto agent = FakeAgent::greet(bridge.port, kToken, "r");
  auto route = first.get();
  ASSERT_TRUE(route) << testing::PrintToString(route);
  EXPECT_EQ(*route, "r");
  // The wait stays taken after it has succeeded, on the original handle too.
  auto third = wait_connected(bridge.handle, 10s);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), AgentError::Other("wait_connected already called"));
}

TEST(AgentBridge, AnAgentArrivingAfterTheWaitIsGreetedAndThenLetGo) {
  auto bridge = start();
  auto waited = wait_connected(bridge.handle, 100ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(),
            AgentError::Disconnected("WYN launched but its automation agent never connected"));

  bridge.handle = AgentHandle{};  // the session gives up
  auto agent = FakeAgent::greet(bridge.port);
  // The late agent is still upgraded and greeted, and then its connection is closed;
  // read_until_closed returns something other than timed_out.
  EXPECT_NE(agent->read_until_closed(), test::asio::error::timed_out);
  EXPECT_TRUE(port_closed_within(bridge.port, 5s));
}

TEST(AgentBridge, SkipsEveryTextThatIsNotTheAwaitedResult) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));

  auto call = call_async(bridge.handle, "__wyn_get_plan");
  EXPECT_EQ(agent->read_text(), call_text(1, "__wyn_get_plan"));
  // Each text breaks one rule: other id, float or string id, string ok, object error, repeated ok,
  // type in other case, four elements, trailing text, not JSON. None of them may end the call.
  for (const char* skipped : {
           R"({"type":"result","id":2,"ok":true,"value":"late answer"})",
           R"({"type":"result","id":1.0,"ok":true,"value":"float id"})",
           R"({"type":"result","id":"1","ok":true,"value":"string id"})",
           R"({"type":"result","id":1,"ok":"true","value":"string ok"})",
           R"({"type":"result","id":1,"ok":false,"error":{"not":"text"}})",
           R"({"type":"result","id":1,"ok":true,"ok":false,"value":"repeated"})",
           R"({"type":"Result","id":1,"ok":true})",
           R"(["result",1,true,"four"])",
           R"({"type":"result","id":1,"ok":true} trailing)",
           "not json",
       }) {
    agent->send_text(skipped);
  }
  // A correct result in a binary frame is skipped too; only text frames are read as results.
  agent->send_binary(result_text(1, R"("binary")"));
  agent->send_text(result_text(1, R"("right")"));
  auto answer = call.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, "right");
}

TEST(AgentBridge, PassesTheAgentsAnswersOnAndKeepsTheConnection) {
  struct Case {
    const char* answer;  // %d stands for the call's id
    Reply expected;
    const char* display;
  };
  const Case cases[] = {
      {R"({"type":"result","id":%d,"ok":false,"error":"boom"})", fail(AgentError::JsEval("boom")),
       "JS eval error: boom"},
      {R"({"type":"result","id":%d,"ok":false})", fail(AgentError::JsEval("")), "JS eval error: "},
      {R"({"type":"result","id":%d,"ok":true})", Json(nullptr), nullptr},
      {R"(["result",%d,true,{"k":[1]},null])", Json({{"k", {1}}}), nullptr},
  };
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  // Ids count up across calls on the one connection, from 1 to 4.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto call = call_async(bridge.handle, "m");
    EXPECT_EQ(agent->read_text(), call_text(++id, "m"));
    char text[128];
    // The id goes through int to match %d; it reaches only 4 here.
    std::snprintf(text, sizeof text, c.answer, static_cast<int>(id));
    agent->send_text(text);
    auto got = call.get();
    ASSERT_EQ(got.ok(), c.expected.ok()) << testing::PrintToString(got);
    if (got) {
      EXPECT_EQ(*got, *c.expected);
      continue;
    }
    EXPECT_EQ(got.error(), c.expected.error());
    // A failure renders as JS eval error: plus the text, even when the text is empty.
    EXPECT_EQ(format_agent_error(got.error()), c.display);
  }
}

TEST(AgentBridge, ThreeAttemptsEndedByCloseFramesFailTheCall) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));

  auto call = call_async(bridge.handle, "__wyn_run_pipeline", Json::array({true}));
  std::vector<std::string> seen;
  // Every attempt receives the same frame with id 1, because the bridge resends the call on each
  // new connection; after the third close frame it gives up.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) agent = FakeAgent::greet(bridge.port);
    seen.push_back(agent->read_text());
    agent->send_close_frame();
  }
  auto failed = call.get();
  ASSERT_FALSE(failed);
  // The error names the last attempt's cause.
  EXPECT_EQ(failed.error(), AgentError::Disconnected("close frame"));
  EXPECT_THAT(seen, testing::Each(call_text(1, "__wyn_run_pipeline", "[true]")));

  // The failed call used up its id; the next call reconnects and takes the next.
  auto next = call_async(bridge.handle, "ping");
  agent = FakeAgent::greet(bridge.port);
  EXPECT_EQ(agent->read_text(), call_text(2, "ping"));
  agent->send_text(result_text(2, "1"));
  EXPECT_TRUE(next.get());
}

TEST(AgentBridge, AConnectionLostWhileIdleIsReplacedByTheNextCall) {
  struct Case {
    const char* name;
    bool close_frame;
  };
  for (const Case c :
       {Case{"close frame, then the stream ends", true}, Case{"the stream ends", false}}) {
    SCOPED_TRACE(c.name);
    auto bridge = start();
    auto agent = FakeAgent::greet(bridge.port);
    ASSERT_TRUE(wait_connected(bridge.handle, 5s));
    // The dropped connection is replaced only when a call needs it, and that call still takes id
    // 1.
    if (c.close_frame) agent->send_close_frame();
    agent->drop();

    auto call = call_async(bridge.handle, "route");
    auto again = FakeAgent::greet(bridge.port);
    EXPECT_EQ(again->read_text(), call_text(1, "route"));
    again->send_text(result_text(1, R"("/home")"));
    auto answer = call.get();
    ASSERT_TRUE(answer) << testing::PrintToString(answer);
    EXPECT_EQ(*answer, "/home");
  }
}

TEST(AgentBridge, NoReconnectionInTimeEndsTheCallAtOnce) {
  // A 500 ms reconnect wait, against a late agent that connects after 800 ms.
  auto bridge = start({.reconnect = 500ms});
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  auto first = call_async(bridge.handle, "a");
  EXPECT_EQ(agent->read_text(), call_text(1, "a"));
  agent->send_text(result_text(1, "1"));
  ASSERT_TRUE(first.get());
  agent->drop();

  // An agent that comes back after the reconnection wait has run out, but
  // while a further attempt would still be waiting.
  std::promise<void> connected;
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(800ms);
    auto back = std::make_unique<FakeAgent>(bridge.port);
    // Signalled once the TCP connection exists, before the upgrade, so the next call starts only
    // after the agent sits in the listener's queue.
    connected.set_value();
    back->upgrade();
    back->send_text(hello_text(kToken));
    if (back->read_text() != R"({"type":"ready"})") throw std::runtime_error("no ready frame");
    return back;
  });
  // b takes id 2. It fails when the 500 ms wait for an agent runs out, without a second wait that
  // would have caught the agent arriving at 800 ms.
  auto failed = agent_call(bridge.handle, "b", Json::array(), 10s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), AgentError::Disconnected("accept timed out"));
  EXPECT_EQ(format_agent_error(failed.error()), "WYN agent disconnected: accept timed out");

  // The late agent waits in the listener's queue until the next call.
  connected.get_future().wait();
  auto third = call_async(bridge.handle, "c");
  auto back = late.get();
  // Id 3, since the failed call used up id 2.
  EXPECT_EQ(back->read_text(), call_text(3, "c"));
  back->send_text(result_text(3, "3"));
  EXPECT_TRUE(third.get());
}

TEST(AgentBridge, AReconnectionWithAnotherTokenEndsTheCall) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  agent->drop();

  auto call = call_async(bridge.handle, "ping");
  auto impostor = FakeAgent::connect(bridge.port);
  // A well-formed hello with another 32-character token.
  impostor->send_text(hello_text("ffffffffffffffffffffffffffffffff"));
  auto failed = call.get();
  ASSERT_FALSE(failed);
  // A token mismatch on reconnection ends the call at once with Other rather than Disconnected,
  // and the impostor's connection is closed.
  EXPECT_EQ(failed.error(), AgentError::Other(std::string(kHandshakeFailed)));
  EXPECT_NE(impostor->read_until_closed(), test::asio::error::timed_out);
}

TEST(AgentBridge, AnAgentThatNeverAnswersTimesOutEveryAttempt) {
  // The 300 ms read limit is how long each attempt waits for its answer.
  auto bridge = start({.io = 300ms});
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));

  auto call = call_async(bridge.handle, "__wyn_validate_project");
  std::vector<std::string> seen;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) agent = FakeAgent::greet(bridge.port);
    seen.push_back(agent->read_text());
    // The bridge gives up on the attempt and drops the connection.
    EXPECT_NE(agent->read_until_closed(5s), test::asio::error::timed_out);
  }
  auto failed = call.get();
  ASSERT_FALSE(failed);
  // Three read timeouts end the call with the text op timed out.
  EXPECT_EQ(failed.error(), AgentError::Disconnected("op timed out"));
  EXPECT_THAT(seen, testing::Each(call_text(1, "__wyn_validate_project")));
}

TEST(AgentBridge, PingsKeepALongCallAlive) {
  auto bridge = start({.io = 300ms});
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));

  auto call = call_async(bridge.handle, "__wyn_import_page_images");
  EXPECT_EQ(agent->read_text(), call_text(1, "__wyn_import_page_images"));
  // Ten pings 100 ms apart span about a second, over three times the 300 ms read limit; the gap
  // between any two stays under it.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    agent->ping("working " + std::to_string(i));
  }
  agent->send_text(result_text(1, R"("imported")"));
  auto answer = call.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, "imported");

  // Every ping was answered, on the same connection.
  auto next = call_async(bridge.handle, "ping");
  EXPECT_EQ(agent->read_text(), call_text(2, "ping"));
  // Read after another frame from the bridge, so the pongs it sent earlier on the same connection
  // have arrived.
  EXPECT_EQ(agent->pongs().size(), 10u);
  EXPECT_EQ(agent->pongs().back(), "working 9");
  agent->send_text(result_text(2, "0"));
  EXPECT_TRUE(next.get());
}

TEST(AgentBridge, EightRequestsWaitAndAFurtherSenderBlocksBeforeItsTimeBegins) {
  // The held call is answered only after the queued ones have timed out and
  // the tenth sender has been seen waiting, about 2 s in (more on a loaded
  // machine or under a sanitizer): the default 2 s read limit would end it.
  auto bridge = start({.io = 30s});
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));

  // held takes id 1 and is answered only at the end, which keeps the connection busy throughout.
  auto held = call_async(bridge.handle, "held", Json::array(), 30s);
  EXPECT_EQ(agent->read_text(), call_text(1, "held"));

  // Eight requests behind the one being served: the queue takes each at
  // once, so each one's limit runs out while the first is held.
  std::vector<std::future<Reply>> queued;
  for (int i = 0; i < 8; ++i) {
    // q0 to q7, each with a 300 ms limit; all eight fit in the queue, so every limit runs out
    // there.
    queued.push_back(call_async(bridge.handle, "q" + std::to_string(i), Json::array(), 300ms));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(queued[i].wait_for(5s), std::future_status::ready) << "q" << i;
    auto r = queued[i].get();
    ASSERT_FALSE(r);
    // A request that times out in the queue is reported as Timeout naming its method.
    EXPECT_EQ(r.error(), AgentError::Timeout("operation stalled: q" + std::to_string(i)));
  }

  // The queue is full of requests whose callers gave up: a tenth sender
  // blocks, and its own limit has not begun.
  auto tenth = call_async(bridge.handle, "tenth", Json::array(), 1s);
  EXPECT_EQ(tenth.wait_for(1500ms), std::future_status::timeout);

  agent->send_text(result_text(1, R"("held")"));
  ASSERT_TRUE(held.get());
  // Requests whose callers gave up are still sent, in queue order.
  std::set<std::string> methods;
  for (std::uint64_t id = 2; id <= 9; ++id) {
    auto frame = Json::parse(agent->read_text());
    EXPECT_EQ(frame["id"], id);
    methods.insert(frame["method"].get<std::string>());
    agent->send_text(result_text(id, "null"));
  }
  EXPECT_EQ(methods, (std::set<std::string>{"q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7"}));
  // tenth gets id 10, behind the eight abandoned requests.
  EXPECT_EQ(agent->read_text(), call_text(10, "tenth"));
  agent->send_text(result_text(10, R"("tenth")"));
  auto answer = tenth.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, "tenth");
}

TEST(AgentBridge, DroppingTheLastHandleWhileIdleEndsTheBridge) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  AgentHandle copy = bridge.handle;
  bridge.handle = AgentHandle{};
  // One copy left: still serving.
  auto call = call_async(copy, "ping");
  EXPECT_EQ(agent->read_text(), call_text(1, "ping"));
  agent->send_text(result_text(1, "1"));
  EXPECT_TRUE(call.get());

  copy = AgentHandle{};
  // Dropping the last copy closes the agent's connection and the listening port.
  EXPECT_NE(agent->read_until_closed(), test::asio::error::timed_out);
  EXPECT_TRUE(port_closed_within(bridge.port, 5s));
}

TEST(AgentBridge, DroppingTheLastHandleDuringACallFinishesTheCallFirst) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  // The lambda releases its copy only after agent_call returns, so during the call that copy is
  // the last handle.
  auto call = std::async(std::launch::async, [copy = bridge.handle]() mutable {
    auto r = agent_call(copy, "__wyn_get_brainstorm", Json::array(), 10s);
    copy = AgentHandle{};
    return r;
  });
  EXPECT_EQ(agent->read_text(), call_text(1, "__wyn_get_brainstorm"));
  // The test's handle goes while the call is pending, and the 100 ms sleep gives the bridge time
  // to act on that before the answer arrives.
  bridge.handle = AgentHandle{};
  std::this_thread::sleep_for(100ms);
  agent->send_text(result_text(1, R"({"idea":"owls"})"));
  auto answer = call.get();
  ASSERT_TRUE(answer) << testing::PrintToString(answer);
  EXPECT_EQ(*answer, Json({{"idea", "owls"}}));
  // Once the call's copy is dropped as well, the bridge ends.
  EXPECT_TRUE(port_closed_within(bridge.port, 5s));
}

TEST(AgentBridge, AStalledCallNamesAtMostEightyCharactersOfItsMethod) {
  struct Case {
    const char* name;
    std::string method;
    std::string shown;
  };
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The method is cut at 80 UTF-8 characters, not bytes: a multi-byte 80th character is kept
  // whole, and 81 four-byte characters become 80.
  const Case cases[] = {
      {"short", "ping", "ping"},
      {"exactly eighty", std::string(80, 'a'), std::string(80, 'a')},
      {"one hundred", std::string(100, 'b'), std::string(80, 'b')},
      {"eightieth character multi-byte", std::string(79, 'c') + "é" + "zz",
       std::string(79, 'c') + "é"},
      {"all multi-byte", repeat("日", 100), repeat("日", 80)},
      {"four-byte characters", repeat("\U0001F989", 81), repeat("\U0001F989", 80)},
  };
  // Nobody connects, so every request waits in the queue until its caller
  // gives up.
  auto bridge = start({.connect = 1s});
  // The 1 s connect limit has to outlast the six 20 ms calls; once the accept wait ran out, calls
  // would get ws task gone instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = agent_call(bridge.handle, c.method, Json::array(), 20ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AgentError::Timeout("operation stalled: " + c.shown));
    EXPECT_EQ(format_agent_error(r.error()), "timeout: operation stalled: " + c.shown);
  }
}

TEST(AgentBridge, TheUpgradeResponseCarriesOnlyTheHandshakeFields) {
  auto bridge = start();
  RawClient client(bridge.port);
  // The request offers a path with a query, an Origin, a subprotocol and an extension.
  client.write(
      "GET /any/path?x=1 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "Origin: http://elsewhere.example\r\n"
      "Sec-WebSocket-Protocol: chat\r\n"
      "Sec-WebSocket-Extensions: permessage-deflate\r\n"
      "\r\n");
  std::istringstream head(client.read_head());
  std::string status;
  std::getline(head, status);
  // getline splits on newline only, so the status line keeps its carriage return.
  EXPECT_EQ(status, "HTTP/1.1 101 Switching Protocols\r");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(head, line);) {
    auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    std::string name = line.substr(0, colon);
    // Names are lower-cased, and the map then holds them in sorted order.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // The carriage return is trimmed after the colon search, and the value starts two characters
    // past the colon, skipping ": ".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    fields[name] = line.substr(colon + 2);
  }
  // Exactly three fields in sorted order, with no subprotocol or extension echoed back. The accept
  // value is the one the WebSocket handshake derives from the request's key.
  EXPECT_THAT(fields, testing::ElementsAre(
                          testing::Pair("connection", testing::_),
                          testing::Pair("sec-websocket-accept", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="),
                          testing::Pair("upgrade", "websocket")));
}

TEST(AgentBridge, ItsSocketsAreClosedOnExec) {
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  int found = 0;
  // Scans descriptors below 1024; F_GETFD fails on closed ones and getsockname on non-sockets.
  for (int fd = 0; fd < 1024; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) continue;
    // Only sockets bound to the bridge's port count, the listener and the accepted connection; the
    // agent's own socket in this process has another local port.
    if (addr.sin_family != AF_INET || ntohs(addr.sin_port) != bridge.port) continue;
    ++found;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }
  EXPECT_EQ(found, 2) << "the listener and the agent's connection";
}

TEST(AgentBridge, CarriesMessagesLargerThanSixteenMebibytes) {
  // The whole message has to arrive within one read limit.
  auto bridge = start({.io = test::scaled(30s)});
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  // 20 MiB, over 16 MiB; the value is sent as a JSON string of that many x characters in quotes.
  const std::string big(20 * 1024 * 1024, 'x');
  auto call = call_async(bridge.handle, "__wyn_pool_list", Json::array(), test::scaled(60s));
  EXPECT_EQ(agent->read_text(), call_text(1, "__wyn_pool_list"));
  agent->send_text(result_text(1, "\"" + big + "\""));
  auto answer = call.get();
  ASSERT_TRUE(answer) << format_agent_error(answer.error());
  EXPECT_EQ(answer->get_ref<const std::string&>().size(), big.size());
}

#ifdef __linux__
// Ids of this process's threads that carry the name.
std::set<std::string> threads_named(std::string_view name) {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // Each entry under /proc/self/task is one thread, and its comm file holds that thread's name.
    if (std::getline(comm, line) && line == name) ids.insert(task.path().filename());
  }
  return ids;
}

bool eventually(const std::function<bool()>& condition) {
  // Polls every 5 ms for up to 15 s.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(AgentBridge, RunsOnAThreadOfItsOwnNamedWynWsAgent) {
  // Bridges of earlier tests in this process may still be ending.
  const auto before = threads_named("wyn-ws-agent");
  auto bridge = start();
  auto agent = FakeAgent::greet(bridge.port);
  ASSERT_TRUE(wait_connected(bridge.handle, 5s));
  std::string ours;
  EXPECT_TRUE(eventually([&] {
    for (const auto& id : threads_named("wyn-ws-agent")) {
      // Only a thread that was absent before this bridge started counts as its own.
      if (!before.count(id)) ours = id;
    }
    return !ours.empty();
  }));
  bridge.handle = AgentHandle{};
  // Dropping the only handle ends the bridge's thread.
  EXPECT_TRUE(eventually([&] { return !threads_named("wyn-ws-agent").count(ours); }));
}
#endif

}  // namespace
}  // namespace wyn
