#include "json/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyn {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, AcceptsSurroundingWhitespaceAndRefusesTrailingText) {
  EXPECT_TRUE(json::read(" \t{\"a\":1}\r\n").ok());
  EXPECT_FALSE(json::read("{\"a\":1} {}").ok());
  EXPECT_FALSE(json::read("{\"a\":1}x").ok());
  EXPECT_FALSE(json::read("").ok());
}

TEST(JsonRead, NestingLimitIs127Levels) {
  EXPECT_TRUE(json::read(nested(127)).ok());
  auto deep = json::read(nested(128));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos);
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::read("[\"" + std::string(500, '[') + "\"]").ok());
  EXPECT_TRUE(json::read("{\"a\":" + nested(126) + "}").ok());
  EXPECT_FALSE(json::read("{\"a\":" + nested(127) + "}").ok());
}

TEST(JsonRead, ClassifiesNumbers) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"-1", Json::value_t::number_integer},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"18446744073709551616", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"2.5", Json::value_t::number_float},
  };
  for (const auto& c : cases) {
    auto v = json::read(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
}

TEST(JsonRead, RepeatedKeyKeepsLastValue) {
  auto v = json::read(R"({"token":"a","token":"b"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["token"], "b");
}

TEST(JsonWrite, CompactSortsKeysAndWritesUtf8Plainly) {
  auto v = json::read("{\"b\":1,\"a\":\"\xe2\x80\x94\\u0001\\\"\"}");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::write_compact(*v), "{\"a\":\"\xe2\x80\x94\\u0001\\\"\",\"b\":1}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  Json v = std::string("a\xff");
  EXPECT_EQ(json::write_compact(v), "\"a\xef\xbf\xbd\"");
}

TEST(JsonWrite, PrettyForm) {
  auto v = json::read(R"({"b":[1,{}],"a":1.0,"c":[]})");
  ASSERT_TRUE(v.ok());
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
