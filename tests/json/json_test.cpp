/*
 * Checks the project's JSON layer through json::read, json::write_compact, json::write_pretty and
 * json::describe. read returns a result that is tested with ok(), error() and dereference. Each
 * case compares the value's type, the exact error text, or the text written back. The cases cover
 * surrounding whitespace and trailing text, the nesting limit, how numbers are classed including
 * negative zero, raw NUL bytes, repeated keys, key order and UTF-8 output, and the descriptions of
 * values.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyn {
namespace {

// Builds depth opening brackets followed by as many closing ones, so nested(3) is "[[[]]]", an
// array nested three levels deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, AcceptsSurroundingWhitespaceAndRefusesTrailingText) {
  EXPECT_TRUE(json::read(" \t{\"a\":1}\r\n").ok());
  // A second value after the first counts as trailing text, so a read takes exactly one value and
  // nothing more.
  EXPECT_FALSE(json::read("{\"a\":1} {}").ok());
  EXPECT_FALSE(json::read("{\"a\":1}x").ok());
  // Empty input holds no value at all and is refused.
  EXPECT_FALSE(json::read("").ok());
}

TEST(JsonRead, NestingLimitIs127Levels) {
  EXPECT_TRUE(json::read(nested(127)).ok());
  auto deep = json::read(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::read("[\"" + std::string(500, '[') + "\"]").ok());
  // The enclosing object counts as a level. An object holding nested(126) is 127 levels and reads;
  // one holding nested(127) is 128 levels and fails.
  EXPECT_TRUE(json::read("{\"a\":" + nested(126) + "}").ok());
  EXPECT_FALSE(json::read("{\"a\":" + nested(127) + "}").ok());
}

TEST(JsonRead, ClassifiesNumbers) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  // An integer that fits in 64-bit unsigned is number_unsigned, and a negative one within int64
  // range is number_integer. 18446744073709551616 is one past the unsigned maximum, so it falls
  // back to float. Any fraction or exponent makes a float even when the value is whole, while a
  // bare "-0" is unsigned zero.
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"18446744073709551616", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"2.5", Json::value_t::number_float},
      {"-0", Json::value_t::number_unsigned},
      {"-0.0", Json::value_t::number_float},
      {"-0e0", Json::value_t::number_float},
  };
  // Each case must read and have exactly the listed type; the text is streamed into failure
  // messages to tell the cases apart.
  for (const auto& c : cases) {
    auto v = json::read(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
}

TEST(JsonRead, NegativeZeroIsTheNonNegativeIntegerZeroAtEveryLevel) {
  struct Case {
    const char* text;
    const char* written;  // the value as written back
  };
  // write_compact sorts keys, so "f" given before "e" comes out after it, and -0E+0 is written
  // back as -0.0.
  const Case cases[] = {
      {" -0 ", "0"},
      {"[-0,{\"a\":-0,\"b\":[-0]},-1,0]", "[0,{\"a\":0,\"b\":[0]},-1,0]"},
      // Inside a string it is text, and with a fraction or exponent a float.
      {"{\"-0\":\"-0\",\"f\":-0.0,\"e\":-0E+0}", "{\"-0\":\"-0\",\"e\":-0.0,\"f\":-0.0}"},
  };
  for (const auto& c : cases) {
    auto v = json::read(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(json::write_compact(*v), c.written) << c.text;
  }
  auto v = json::read("[-0,{\"a\":-0},-0.0]");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE((*v)[0].is_number_unsigned());
  EXPECT_TRUE((*v)[1]["a"].is_number_unsigned());
  EXPECT_TRUE((*v)[2].is_number_float());
  // describe calls the unsigned zero an integer, with no sign kept.
  EXPECT_EQ(json::describe((*v)[0]), "integer `0`");
  // A leading zero after the minus sign is refused, and so is a minus with no digits.
  EXPECT_FALSE(json::read("-01").ok());
  EXPECT_FALSE(json::read("-").ok());
}

TEST(JsonRead, RefusesARawNulWhereverItStands) {
  const std::string nul(1, '\0');
  const std::string at = "parse error at line ";
  const std::string is_nul =
      ": syntax error while parsing value - control character U+0000 (NUL) is not allowed";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"after a whole value", R"({"a":1})" + nul, at + "1, column 8" + is_nul},
      {"after a whole value, then garbage",
       R"({"jsonrpc":"2.0","id":"n","method":"ping"})" + nul + "not JSON }}}",
       at + "1, column 43" + is_nul},
      {"after white space", "7 " + nul, at + "1, column 3" + is_nul},
      {"alone", nul, at + "1, column 1" + is_nul},
      {"inside an array", "[1," + nul + "2]", at + "1, column 4" + is_nul},
      {"ending a number", "12" + nul, at + "1, column 3" + is_nul},
      {"where a value is due", R"({"a":)" + nul + "1}", at + "1, column 6" + is_nul},
      {"inside a literal", "tr" + nul + "ue", at + "1, column 3" + is_nul},
      {"on a later line", "[1,\n  " + nul + "]", at + "2, column 3" + is_nul},
      {"before brackets nested too deep", "[" + nul + std::string(200, '['),
       at + "1, column 2" + is_nul},
  };
  for (const auto& c : cases) {
    auto v = json::read(c.text);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_EQ(v.error(), c.reason) << c.name;
  }
  // A fault the reader meets before the NUL is the one reported, and a NUL
  // inside a string keeps the reader's own reason.
  for (const std::string& first_fault : {std::string("{x}"), std::string("[1 2]"),
                                         std::string("\"a") + nul + "\"", std::string(128, '[')}) {
    // The error for the text alone must equal the error with a NUL and garbage after it. A bad
    // key, a missing comma, a NUL inside a string and 128 open brackets each stop the reader
    // before it would reach the appended NUL.
    auto alone = json::read(first_fault);
    ASSERT_FALSE(alone.ok()) << first_fault;
    auto with_nul = json::read(first_fault + nul + "garbage");
    ASSERT_FALSE(with_nul.ok()) << first_fault;
    EXPECT_EQ(with_nul.error(), alone.error()) << first_fault;
  }
  // A raw NUL inside a string gets the invalid-string message instead, which shows the bytes read
  // so far with the NUL rendered as <U+0000>.
  EXPECT_EQ(
      json::read("\"a" + nul + "\"").error(),
      "parse error at line 1, column 3: syntax error while parsing value - invalid string: control "
      "character U+0000 (NUL) must be escaped to \\u0000; last read: '\"a<U+0000>'");
  // Written as an escape it is an ordinary character of the string.
  auto escaped = json::read(R"(["a\u0000b"])");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ((*escaped)[0].get<std::string>(), "a" + nul + "b");
}

TEST(JsonRead, RepeatedKeyKeepsLastValue) {
  auto v = json::read(R"({"token":"a","token":"b"})");
  ASSERT_TRUE(v.ok());
  // Of two equal keys the later one wins, so "token" holds "b".
  EXPECT_EQ((*v)["token"], "b");
}

TEST(JsonWrite, CompactSortsKeysAndWritesUtf8Plainly) {
  auto v = json::read("{\"b\":1,\"a\":\"\xe2\x80\x94\\u0001\\\"\"}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::write_compact(*v), "{\"a\":\"\xe2\x80\x94\\u0001\\\"\",\"b\":1}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff");
  // The byte 0xff is no valid UTF-8, so writing substitutes the three bytes in the expected text
  // rather than throwing.
  EXPECT_EQ(json::write_compact(v), "\"a\xef\xbf\xbd\"");
}

TEST(JsonWrite, PrettyForm) {
  auto v = json::read(R"({"b":[1,{}],"a":1.0,"c":[]})");
  ASSERT_TRUE(v.ok());
  // The pretty form indents two spaces per level and puts ": " after each key. It sorts keys,
  // writes empty containers as {} and [] on one line, and keeps 1.0 with its fraction.
  EXPECT_EQ(json::write_pretty(*v),
            "{\n  \"a\": 1.0,\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": []\n}");
}

TEST(JsonDescribe, RendersEachKindOfValue) {
  struct Case {
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-1", "integer `-1`"},
      {"24.5", "floating point `24.5`"},
      {"24.0", "floating point `24.0`"},
      {"[1]", "sequence"},
      {"{}", "map"},
      {R"("24")", R"(string "24")"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("t\tr\rn\nz\u0000")", R"(string "t\tr\rn\nz\0")"},
      {R"("\u0001\u007f\u0085")", R"(string "\u{1}\u{7f}\u{85}")"},
      {"\"\xe2\x80\x94\"", "string \"\xe2\x80\x94\""},
  };
  for (const auto& c : cases) {
    auto v = json::read(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(json::describe(*v), c.expected) << c.json;
  }
}

}  // namespace
}  // namespace wyn
