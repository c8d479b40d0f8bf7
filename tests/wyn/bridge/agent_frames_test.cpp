/*
 * Checks the frame codec between the bridge and its agent: render_call turns a CallFrame into the
 * exact text sent, result_for_call decides whether an incoming text answers the call being waited
 * on, and accept_hello reports bad JSON in a hello. Each test walks a table of cases and tags
 * every expectation with the case name, so a failing row is named. The result cases pin the
 * accepted shapes. One is an object with type, id, ok, value and error keys. The other is a
 * five-element array in the order type, id, ok, value, error. Any other text is skipped rather
 * than reported.
 */
#include "wyn/bridge/agent_frames.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "agent_printers.hpp"

namespace wyn {
namespace {

// Wraps inner in depth pairs of brackets; nested_arrays(2, "") gives "[[]]", so the nesting depth
// equals depth.
std::string nested_arrays(int depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// One row: a frame of id, method and args, and the exact text render_call must produce for it.
struct CallCase {
  const char* name;
  CallFrame frame;
  const char* text;
};

TEST(RenderCall, SortedCompactKeysAtEveryLevel) {
  const CallCase cases[] = {
      {"no arguments",
       {1, "agentops_ready", Json::array()},
       R"({"args":[],"id":1,"method":"agentops_ready","type":"call"})"},
      {"nested objects sorted",
       {7, "__wyn_set_plan", Json::parse(R"([{"z":1,"a":{"y":2,"b":3}},"x"])")},
       R"({"args":[{"a":{"b":3,"y":2},"z":1},"x"],"id":7,"method":"__wyn_set_plan","type":"call"})"},
      {"largest id",
       {std::numeric_limits<std::uint64_t>::max(), "ping", Json::array()},
       R"({"args":[],"id":18446744073709551615,"method":"ping","type":"call"})"},
      {"method escaped, UTF-8 kept",
       {2, "a\"b\\c\u00e9\x01", Json::array({"\u65e5"})},
       "{\"args\":[\"\u65e5\"],\"id\":2,\"method\":\"a\\\"b\\\\c\u00e9\\u0001\",\"type\":\"call\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_call(c.frame), c.text) << c.name;
  }
}

// What result_for_call(text, 3) gives: skipped, a value, or the agent's
// failure text.
struct ResultCase {
  const char* name;
  std::string text;
  // expect picks which of value or failure is compared; the other field keeps its default.
  enum { kSkip, kValue, kFailure } expect;
  // Null by default, which is what an ok result with no value key, or a null one, must give.
  Json value = nullptr;
  // Empty by default: an ok:false result without error text gives JsEval with empty text.
  std::string failure = "";
};

TEST(ResultForCall, AcceptsOnlyAWellFormedResultForTheWaitingId) {
  // Bounds traced from the table: the object plus 126 arrays is 127 levels and is accepted, while
  // 127 arrays make 128 and are skipped; 18446744073709551619 is past the largest u64,
  // 18446744073709551615, so it is skipped. A repeated known key (ok, id, or type spelled with an
  // escape) skips the frame even when the last copy would match, a repeated unknown key is
  // ignored, and inside value the last copy wins. ok absent or null counts as failure, but ok as a
  // string is skipped.
  const ResultCase cases[] = {
      {"value", R"({"type":"result","id":3,"ok":true,"value":{"a":[1]}})", ResultCase::kValue,
       Json::parse(R"({"a":[1]})")},
      {"no value gives null", R"({"type":"result","id":3,"ok":true})", ResultCase::kValue},
      {"null value gives null", R"({"type":"result","id":3,"ok":true,"value":null})",
       ResultCase::kValue},
      {"extra keys of any type",
       R"({"x":{"y":[1]},"type":"result","id":3,"ok":true,"value":5,"z":null})", ResultCase::kValue,
       5},
      {"repeated unknown key", R"({"x":1,"x":2,"type":"result","id":3,"ok":true,"value":1})",
       ResultCase::kValue, 1},
      {"repeated key inside the value",
       R"({"type":"result","id":3,"ok":true,"value":{"ok":1,"ok":2}})", ResultCase::kValue,
       Json::parse(R"({"ok":2})")},
      {"surrounding white space", " \t\r\n{\"type\":\"result\",\"id\":3,\"ok\":true,\"value\":2}\n",
       ResultCase::kValue, 2},
      {"array of five", R"(["result",3,true,[7],null])", ResultCase::kValue, Json::parse("[7]")},
      {"deepest value allowed",
       R"({"type":"result","id":3,"ok":true,"value":)" + nested_arrays(126, "") + "}",
       ResultCase::kValue, Json::parse(nested_arrays(126, ""))},
      {"failure with text", R"({"type":"result","id":3,"ok":false,"error":"boom"})",
       ResultCase::kFailure, nullptr, "boom"},
      {"failure without text", R"({"type":"result","id":3,"ok":false})", ResultCase::kFailure},
      {"ok absent is a failure", R"({"type":"result","id":3,"error":"e","value":1})",
       ResultCase::kFailure, nullptr, "e"},
      {"ok and error null", R"({"type":"result","id":3,"ok":null,"error":null})",
       ResultCase::kFailure},
      {"array failure", R"(["result",3,false,null,"bad"])", ResultCase::kFailure, nullptr, "bad"},
      {"other id", R"({"type":"result","id":4,"ok":true})", ResultCase::kSkip},
      {"id written as float", R"({"type":"result","id":3.0,"ok":true})", ResultCase::kSkip},
      {"id with exponent", R"({"type":"result","id":3e0,"ok":true})", ResultCase::kSkip},
      {"id as string", R"({"type":"result","id":"3","ok":true})", ResultCase::kSkip},
      {"negative id", R"({"type":"result","id":-3,"ok":true})", ResultCase::kSkip},
      {"id beyond 64 bits", R"({"type":"result","id":18446744073709551619,"ok":true})",
       ResultCase::kSkip},
      {"id absent", R"({"type":"result","ok":true})", ResultCase::kSkip},
      {"id null", R"({"type":"result","id":null,"ok":true})", ResultCase::kSkip},
      {"type in other case", R"({"type":"Result","id":3,"ok":true})", ResultCase::kSkip},
      {"type absent", R"({"id":3,"ok":true})", ResultCase::kSkip},
      {"type not a string", R"({"type":1,"id":3,"ok":true})", ResultCase::kSkip},
      {"ok as string", R"({"type":"result","id":3,"ok":"true"})", ResultCase::kSkip},
      {"error as object", R"({"type":"result","id":3,"ok":false,"error":{}})", ResultCase::kSkip},
      {"repeated ok", R"({"type":"result","id":3,"ok":true,"ok":true})", ResultCase::kSkip},
      {"repeated id, last matching", R"({"type":"result","id":4,"id":3,"ok":true})",
       ResultCase::kSkip},
      {"repeated key written with an escape",
       R"({"type":"result","id":3,"ok":true,"t\u0079pe":"result"})", ResultCase::kSkip},
      {"array of four", R"(["result",3,true,1])", ResultCase::kSkip},
      {"array of six", R"(["result",3,true,1,null,null])", ResultCase::kSkip},
      {"array with wrong id type", R"(["result","3",true,1,null])", ResultCase::kSkip},
      {"two values", R"({"type":"result","id":3,"ok":true}{"type":"result","id":3,"ok":true})",
       ResultCase::kSkip},
      {"text after the value", R"({"type":"result","id":3,"ok":true} x)", ResultCase::kSkip},
      {"too deep", R"({"type":"result","id":3,"ok":true,"value":)" + nested_arrays(127, "") + "}",
       ResultCase::kSkip},
      {"not JSON", "result 3", ResultCase::kSkip},
      {"NUL and garbage after the value",
       R"({"type":"result","id":3,"ok":true,"value":1})" + std::string(1, '\0') + "garbage}}}",
       ResultCase::kSkip},
      {"NUL after the value", R"(["result",3,true,1,null])" + std::string(1, '\0'),
       ResultCase::kSkip},
      {"a number", "3", ResultCase::kSkip},
      {"null", "null", ResultCase::kSkip},
  };
  // Every case is checked against waiting id 3.
  for (const auto& c : cases) {
    auto outcome = result_for_call(c.text, 3);
    switch (c.expect) {
      case ResultCase::kSkip: EXPECT_FALSE(outcome.has_value()) << c.name; break;
      case ResultCase::kValue:
        // ASSERT ends the test before an empty outcome is dereferenced.
        ASSERT_TRUE(outcome.has_value()) << c.name;
        ASSERT_TRUE(outcome->ok()) << c.name;
        EXPECT_EQ(outcome->value(), c.value) << c.name;
        break;
      case ResultCase::kFailure:
        ASSERT_TRUE(outcome.has_value()) << c.name;
        ASSERT_FALSE(outcome->ok()) << c.name;
        // An ok:false answer becomes JsEval with the agent's error text, empty when error is
        // absent or null.
        EXPECT_EQ(outcome->error(), AgentError::JsEval(c.failure)) << c.name;
        break;
    }
  }
}

// -0 is the integer 0, so it names call 0; with a fraction it is no id.
TEST(ResultForCall, NegativeZeroIdIsCallZero) {
  const std::string object = R"({"type":"result","id":-0,"ok":true,"value":"v"})";
  const std::string array = R"(["result",-0,true,"v",null])";
  for (const auto& text : {object, array}) {
    auto outcome = result_for_call(text, 0);
    ASSERT_TRUE(outcome.has_value()) << text;
    ASSERT_TRUE(outcome->ok()) << text;
    EXPECT_EQ(outcome->value(), "v") << text;
    EXPECT_FALSE(result_for_call(text, 1).has_value()) << text;
  }
  // The fraction makes it a float literal, which is never taken as an id even though its value is
  // 0.
  EXPECT_FALSE(result_for_call(R"({"type":"result","id":-0.0,"ok":true})", 0).has_value());
}

TEST(AcceptHello, ANulAnywhereOutsideAStringIsABadJsonFrame) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string hello = R"({"type":"hello","token":")" + token + R"("})";
  const std::string nul(1, '\0');
  // The plain hello is accepted, so each failure below comes from the NUL alone.
  ASSERT_TRUE(accept_hello(hello, token).ok());
  // The hello is 59 characters: 25 before the token, 32 of token, 2 after. A NUL right after it
  // therefore sits at column 60, and after two more spaces at 62. Before the hello it sits at
  // column 1, and after the 8 characters {"type": at column 9.
  const std::string bad = "bad json frame: parse error at line 1, column ";
  const std::string is_nul =
      ": syntax error while parsing value - control character U+0000 (NUL) is not allowed";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"after the hello, then garbage", hello + nul + "garbage", bad + "60" + is_nul},
      {"right after the hello", hello + nul, bad + "60" + is_nul},
      {"after white space", hello + "  " + nul, bad + "62" + is_nul},
      {"before the hello", nul + hello, bad + "1" + is_nul},
      {"between key and value", R"({"type":)" + nul + R"("hello"})", bad + "9" + is_nul},
  };
  for (const auto& c : cases) {
    auto accepted = accept_hello(c.text, token);
    ASSERT_FALSE(accepted.ok()) << c.name;
    // JSON errors in the hello come back as Other, with the reader's own message after the bad
    // json frame prefix.
    EXPECT_EQ(accepted.error(), AgentError::Other(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace wyn
