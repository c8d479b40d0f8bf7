/*
 * Table-driven tests check that utf8_lossy replaces each ill-formed part of a byte string with the
 * replacement character, and that is_valid_utf8 agrees on which inputs are well formed. A second
 * test checks that trim_white_space strips Unicode white space from both ends.
 */
#include "wyn/text.hpp"

#include <ostream>

#include <gtest/gtest.h>

namespace wyn {
namespace {

// The replacement character's UTF-8 bytes; the trailing ""sv in the cases joins these plain
// literals into one string_view literal.
#define FFFD "\xEF\xBF\xBD"

struct LossyCase {
  const char* name;
  std::string_view bytes;
  std::string_view text;
  bool valid;
};

// Lets gtest show the case name instead of raw bytes.
void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, ReplacesEachIllFormedPart) {
  EXPECT_EQ(utf8_lossy(GetParam().bytes), GetParam().text);
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid);
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(LossyCase{"ascii_and_nul", "a\0b"sv, "a\0b"sv, true},
                      LossyCase{"multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv,
                                "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"sv, true},
                      LossyCase{"lone_continuation", "a\x80z"sv, "a" FFFD "z"sv, false},
                      LossyCase{"bad_lead", "\xFF\xFE"sv, FFFD FFFD ""sv, false},
                      LossyCase{"overlong_two_byte", "\xC0\xAF"sv, FFFD FFFD ""sv, false},
                      LossyCase{"overlong_three_byte", "\xE0\x80\xAF"sv, FFFD FFFD FFFD ""sv,
                                false},
                      LossyCase{"surrogate", "\xED\xA0\x80"sv, FFFD FFFD FFFD ""sv, false},
                      LossyCase{"above_max", "\xF4\x90\x80\x80"sv, FFFD FFFD FFFD FFFD ""sv, false},
                      LossyCase{"truncated_at_end", "ok\xE2\x82"sv, "ok" FFFD ""sv, false},
                      LossyCase{"truncated_before_ascii", "\xF0\x9F\x98z"sv, FFFD "z"sv, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83x\xC2\xA0\xE3\x80\x80\xC2\x85"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\xA8\xE2\x80\xA9"), "");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // Not white space: zero-width space, no-break characters' neighbours, ill-formed bytes.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  // A lone trailing byte is kept, so only whole encoded sequences count as white space.
  EXPECT_EQ(trim_white_space("x\xA0"), "x\xA0");
}

}  // namespace
}  // namespace wyn
