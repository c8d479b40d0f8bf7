#include "base/format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyn {
namespace {

TEST(FormatText, PutsEachArgumentWhereItsPlaceholderStands) {
  EXPECT_EQ(format_text("dev launch failed ({}): {}", "/src", "No such file"),
            "dev launch failed (/src): No such file");
  EXPECT_EQ(format_text("{}{}", "a", "b"), "ab");
  EXPECT_EQ(format_text("{} at start", std::string("x")), "x at start");
  EXPECT_EQ(format_text("no placeholder"), "no placeholder");
  EXPECT_EQ(format_text("empty {} argument", ""), "empty  argument");
}

// A detail from outside (a file name, an error text) may hold braces of its
// own; reading them as placeholders would move the next argument into it.
TEST(FormatText, NeverReadsAnArgumentAsATemplate) {
  EXPECT_EQ(format_text("create {}: {}", "/tmp/{}", "denied"), "create /tmp/{}: denied");
  EXPECT_EQ(format_text("{} and {}", "{", "}"), "{ and }");
}

TEST(FormatText, AMismatchKeepsTheTemplateAndDropsTheSurplus) {
  EXPECT_EQ(format_text("a {} b {}", "1"), "a 1 b {}");
  EXPECT_EQ(format_text("a {}", "1", "2"), "a 1");
  EXPECT_EQ(format_text("a { } b", "1"), "a { } b");
}

}  // namespace
}  // namespace wyn
