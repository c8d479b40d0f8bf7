// The running service: requests run concurrently and are answered as they
// finish, cancelled requests are never answered, and the end of input
// drains what is in flight for a bounded time.
#include <gtest/gtest.h>

#include <set>

#include "support/mcp_harness.hpp"
#include "support/schema_check.hpp"

namespace wyn::test {
namespace {

// The version each session here agrees, and so the schema its answers are checked against.
constexpr const char* kAgreed = "2025-11-25";

// Calls the handler's "slow" tool for `ms` milliseconds; its answer reads "slept <ms>", and
// handler.slow_finished counts those that finished.
std::string slow_call(int id, int ms) {
  return request(id, "tools/call", {{"name", "slow"}, {"arguments", {{"ms", ms}}}});
}

// The id is Json so a test can cancel with a number or a string; a string never matches a numeric
// id.
std::string cancel(Json id) {
  return json::write_compact(Json{{"jsonrpc", "2.0"},
                                  {"method", "notifications/cancelled"},
                                  {"params", {{"requestId", id}, {"reason", "user"}}}});
}

// Reads the initialize answer before sending the initialized notification. A failed ASSERT returns
// only from this helper, not from the test.
void initialize(Harness& h) {
  h.send(initialize_request(0, kAgreed));
  ASSERT_TRUE(h.answer());
  h.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// Requests sent back to back come back as they finish: the echo first, then the 100ms call, then
// the 400ms one.
TEST(Service, AnswersAreWrittenInTheOrderRequestsFinish) {
  FakeHandler handler;
  Harness h(handler);
  initialize(h);
  h.send(slow_call(1, 400));
  h.send(request(2, "tools/call", {{"name", "echo"}}));
  h.send(slow_call(3, 100));
  auto first = parse(h.answer());
  auto second = parse(h.answer());
  auto third = parse(h.answer());
  EXPECT_EQ(first["id"], 2);
  EXPECT_EQ(second["id"], 3);
  EXPECT_EQ(third["id"], 1);
  EXPECT_EQ(third["result"]["content"][0]["text"], "slept 400");
}

TEST(Service, CancelledRequestIsNeverAnsweredButItsTaskRunsOn) {
  FakeHandler handler;
  Harness h(handler);
  initialize(h);
  h.send(slow_call(1, 300));
  h.send(slow_call(2, 300));
  // Cancelling id 1 withholds its answer. The later cancel("2") is a string, so it does not match
  // numeric id 2, which is still answered.
  h.send(cancel(1));
  // A cancellation for an id that is not in flight does nothing.
  h.send(cancel(99));
  h.send(cancel("2"));
  auto answers = h.answers(800ms);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(parse(answers[0])["id"], 2);
  // Both sleeps finish, the cancelled one too: cancelling drops only the answer.
  EXPECT_EQ(handler.slow_finished.load(), 2);
  EXPECT_EQ(check_message(kAgreed, answers[0], "CallToolResult"), "");
  // The id is free again: a new request with it is answered.
  h.send(request(1, "ping"));
  EXPECT_EQ(parse(h.answer())["id"], 1);
}

TEST(Service, CancellingWithAStringIdMatchesOnlyThatString) {
  FakeHandler handler;
  Harness h(handler);
  initialize(h);
  h.send(json::write_compact(Json{{"jsonrpc", "2.0"},
                                  {"id", "req-7"},
                                  {"method", "tools/call"},
                                  {"params", {{"name", "slow"}, {"arguments", {{"ms", 200}}}}}}));
  h.send(slow_call(7, 200));
  h.send(cancel("req-7"));
  auto answers = h.answers(600ms);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(parse(answers[0])["id"], 7);
}

// 300 requests: every third is a slow call of 0 to 6ms, the rest are echoes. Every answer must
// parse as a whole object whose id has not appeared before, and no extra line follows.
TEST(Service, ConcurrentAnswersAreWrittenWholeAndOnce) {
  FakeHandler handler;
  Harness h(handler, {}, 4);
  initialize(h);
  constexpr int kRequests = 300;
  for (int id = 1; id <= kRequests; ++id) {
    h.send(id % 3 == 0 ? slow_call(id, id % 7)
                       : request(id, "tools/call", {{"name", "echo"}, {"arguments", {{"n", id}}}}));
  }
  std::set<int> seen;
  SchemaBatch schemas;
  for (int i = 0; i < kRequests; ++i) {
    auto line = h.answer();
    ASSERT_TRUE(line) << "answers so far: " << seen.size();
    auto answer = parse(line);
    ASSERT_TRUE(answer.is_object()) << *line;
    EXPECT_TRUE(seen.insert(answer["id"].get<int>()).second);
    // The answers at i = 0, 50, …, 250 are schema-checked, six in all.
    if (i % 50 == 0) schemas.add(kAgreed, *line, "CallToolResult");
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(h.answer(100ms), std::nullopt);
  EXPECT_EQ(schemas.check(), "");
}

TEST(Service, EndOfInputDrainsAnswersThatFinishInTimeAndDropsTheRest) {
  FakeHandler handler;
  // A 600ms drain window: the 100ms call finishes inside it and is written, while the 5000ms call
  // is dropped unanswered.
  Harness h(handler, mcp::ServeOptions{std::chrono::milliseconds(600)});
  initialize(h);
  h.send(slow_call(1, 100));
  h.send(slow_call(2, 5000));
  h.send(request(3, "ping"));
  EXPECT_EQ(parse(h.answer())["id"], 3);
  h.close_input();
  // Serving ends after the drain, long before the slow call would finish.
  auto end = h.finish(3s);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->handshake_done);
  EXPECT_FALSE(end->error);
  auto written = h.output().written();
  ASSERT_EQ(written.size(), 3u);  // initialize, ping, the call that finished in time
  EXPECT_EQ(parse(written[2])["id"], 1);
  // Only the 100ms call has finished when serving ends.
  EXPECT_EQ(handler.slow_finished.load(), 1);
}

TEST(Service, EndOfInputWithNothingInFlightEndsAtOnce) {
  FakeHandler handler;
  // Even with a 30s drain window, ending must take under 5s, since nothing is in flight to wait
  // for.
  Harness h(handler, mcp::ServeOptions{std::chrono::seconds(30)});
  initialize(h);
  h.send(request(1, "tools/list"));
  ASSERT_TRUE(h.answer());
  h.close_input();
  auto end = h.finish(5s);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->error);
}

// After the handshake, a failed write loses only that answer: serving ends without error, and only
// the initialize answer was written.
TEST(Service, WriteFailuresAfterTheHandshakeLoseOnlyThatAnswer) {
  FakeHandler handler;
  Harness h(handler);
  initialize(h);
  h.output().fail_writes("Broken pipe");
  h.send(request(1, "ping"));
  h.close_input();
  auto end = h.finish();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->error);
  EXPECT_EQ(h.output().written().size(), 1u);
}

}  // namespace
}  // namespace wyn::test
