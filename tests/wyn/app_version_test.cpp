/*
 * Checks parse_version, format_app_version and the ordering of AppVersion. The parse cases accept
 * one to four dot-separated decimal parts, each with an optional single '+', leading zeros and
 * surrounding whitespace, filling missing parts with zero, and reject empty parts, signs other
 * than one '+', suffixes, a fifth part and values above UINT64_MAX. Formatting always prints four
 * parts, and ordering compares part by part, so missing parts count as zero.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "wyn/installer.hpp"

namespace wyn {

// Declared in wyn so gtest finds it by argument lookup and prints versions in failure messages as
// dotted text.
void PrintTo(const AppVersion& v, std::ostream* os) { *os << format_app_version(v); }

namespace {

struct ParseCase {
  const char* text;
  std::optional<AppVersion> version;
};

// Shows a case by its input text alone, quoted and escaped by gtest, so a failing case names the
// string it parsed.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.text));
}

class ParseVersion : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, Reads) { EXPECT_EQ(parse_version(GetParam().text), GetParam().version); }

// The largest part value parse_version accepts; the case with one more than this must be rejected.
constexpr auto kMax = UINT64_MAX;
const std::optional<AppVersion> kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersion,
    ::testing::Values(
        ParseCase{"1.2.3", AppVersion{1, 2, 3, 0}}, ParseCase{" 2 ", AppVersion{2, 0, 0, 0}},
        ParseCase{"+1.2", AppVersion{1, 2, 0, 0}}, ParseCase{"1.+2.+3.+4", AppVersion{1, 2, 3, 4}},
        ParseCase{"1.2.3.4", AppVersion{1, 2, 3, 4}}, ParseCase{"007.010", AppVersion{7, 10, 0, 0}},
        ParseCase{"\t1.4.2\n", AppVersion{1, 4, 2, 0}},
        ParseCase{"\xE3\x80\x80"
                  "3.1\xC2\xA0",
                  AppVersion{3, 1, 0, 0}},
        ParseCase{"18446744073709551615.0", AppVersion{kMax, 0, 0, 0}},
        ParseCase{"18446744073709551616", kNone}, ParseCase{"1.2.3.4.5", kNone},
        ParseCase{"1.2.3-beta", kNone}, ParseCase{"1..2", kNone}, ParseCase{"1.2.", kNone},
        ParseCase{".1", kNone}, ParseCase{"", kNone}, ParseCase{"   ", kNone},
        ParseCase{"+", kNone}, ParseCase{"-", kNone}, ParseCase{"-1", kNone},
        ParseCase{"++1", kNone}, ParseCase{"1. 2", kNone}, ParseCase{"v1.2", kNone},
        ParseCase{"1.2\xFF", kNone}));

TEST(FormatAppVersion, AlwaysFourParts) {
  EXPECT_EQ(format_app_version(AppVersion{1, 4, 2, 0}), "1.4.2.0");
  EXPECT_EQ(format_app_version(AppVersion{}), "0.0.0.0");
  EXPECT_EQ(format_app_version(AppVersion{kMax, 0, 10, 7}), "18446744073709551615.0.10.7");
  EXPECT_EQ(format_app_version(*parse_version("2")), "2.0.0.0");
}

TEST(AppVersionOrder, PartByPartInOrder) {
  const auto v = [](const char* t) { return *parse_version(t); };
  // Each entry is older than the next.
  const char* ascending[] = {"0.0.0.1", "0.0.1", "0.1",      "1",   "1.2.3", "1.2.3.1",
                             "1.2.4",   "1.10",  "1.10.0.9", "2.0", "10"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_FALSE(v(ascending[i + 1]) < v(ascending[i]));
  }
  EXPECT_EQ(v("1.2"), v("1.2.0.0"));
  EXPECT_FALSE(v("1.2") < v("1.2.0"));
}

}  // namespace
}  // namespace wyn
