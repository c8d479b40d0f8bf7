/*
 * Checks format_report's layout of a ServiceError. It writes an "Error:" line, and only when there
 * are causes a blank line and "Caused by:". A single cause is indented four spaces; several are
 * numbered from zero.
 */
#include "mcp/report.hpp"

#include <gtest/gtest.h>

namespace wyn::mcp {
namespace {

TEST(FailureReport, CausesAreIndentedWhenOneAndNumberedWhenMore) {
  struct Case {
    ServiceError error;
    std::string report;
  };
  std::vector<std::string> twelve;
  std::string numbered;
  for (int i = 0; i < 12; ++i) {
    twelve.push_back("cause " + std::to_string(i));
    // Numbers are right-aligned so the colon falls in the sixth column: 0 to 9 get four spaces, 10
    // and 11 get three.
    numbered +=
        (i < 10 ? "    " : "   ") + std::to_string(i) + ": cause " + std::to_string(i) + "\n";
  }
  const Case cases[] = {
      {{"connection closed: initialize request", {}},
       "Error: connection closed: initialize request\n"},
      {{"failed to send", {"Broken pipe"}},
       "Error: failed to send\n\nCaused by:\n    Broken pipe\n"},
      {{"outer", {"middle", "inner"}}, "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {{"many", twelve}, "Error: many\n\nCaused by:\n" + numbered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.text);
    EXPECT_EQ(format_report(c.error), c.report);
  }
}

}  // namespace
}  // namespace wyn::mcp
