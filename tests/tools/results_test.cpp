/*
 * Checks the two helpers that turn tool outcomes into protocol values. json_result wraps an answer
 * as a result holding one text item, which is the answer printed as indented JSON with sorted
 * keys, and sets isError to false. to_tool_error turns a plain string, an AgentError or an
 * rt::JoinError into code -32603 with the failure's display text. When that text holds one of the
 * image markers, it also attaches a fixed data record carrying the advice and, where a trailing
 * report parses, that report.
 */
#include "tools/results.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wyn::tools {
namespace {

// The nextAction text expected in every marker's data record, compared byte for byte, with its
// length pinned separately below.
constexpr const char* kAdvice =
    "Use wyn_validate_project. Preserve existing files, normalize source artwork through "
    "wyn_import_page_images into empty slots and rebuild affected masks/vectors. Never seed stage "
    "folders, change dimensions to hide the mismatch, or retry paid generation as a repair.";

// On unreadable input this records a nonfatal failure naming the text and returns a null Json, so
// the test keeps going and fails at its comparison.
Json parse(const char* text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// The whole object is compared, so any extra key fails. isError must be a real boolean, and no
// structuredContent or _meta key may appear.
TEST(JsonResult, IsOneTextItemAndNotAnError) {
  Json result = json_result(parse(R"({"ok":true})"));
  Json expected = {{"content", Json::array({{{"text", "{\n  \"ok\": true\n}"}, {"type", "text"}}})},
                   {"isError", false}};
  EXPECT_EQ(result, expected);
  ASSERT_TRUE(result["isError"].is_boolean());
  EXPECT_FALSE(result.contains("structuredContent"));
  EXPECT_FALSE(result.contains("_meta"));
}

TEST(JsonResult, WritesTheAnswerAsPrettyJson) {
  struct Case {
    const char* answer;  // as the application sent it
    const char* text;
  };
  const Case cases[] = {
      {"null", "null"},
      {"false", "false"},
      {R"("a \"quoted\" \\ line\n\t\u0001\/")", R"("a \"quoted\" \\ line\n\t\u0001/")"},
      {R"({"b":1,"a":2})", "{\n  \"a\": 2,\n  \"b\": 1\n}"},
      {"{}", "{}"},
      {"[]", "[]"},
      {"1.0", "1.0"},
      {"1e300", "1e+300"},
      {"18446744073709551615", "18446744073709551615"},
      {"\"\xc3\xa9\xe2\x80\x94\"", "\"\xc3\xa9\xe2\x80\x94\""},
      {R"({"z":[1,{"y":null,"x":[]}],"e":{}})",
       "{\n"
       "  \"e\": {},\n"
       "  \"z\": [\n"
       "    1,\n"
       "    {\n"
       "      \"x\": [],\n"
       "      \"y\": null\n"
       "    }\n"
       "  ]\n"
       "}"},
  };
  // Each answer goes through the JSON reader first, so a reader change can also show up here.
  for (const auto& c : cases) {
    Json result = json_result(parse(c.answer));
    EXPECT_EQ(result["content"][0]["text"], c.text) << c.answer;
  }
}

// -32603 is the JSON-RPC internal-error code. The text is passed through unchanged, and without a
// marker there is no data.
TEST(ToolError, PlainFailureHasCodeAndTextButNoData) {
  mcp::ErrorData e = to_tool_error("not attached to WYN");
  EXPECT_EQ(e.code, -32603);
  EXPECT_EQ(e.message, "not attached to WYN");
  EXPECT_FALSE(e.data.has_value());
}

// Each AgentError kind adds its own label, while Other and JoinError pass their text through as it
// stands.
TEST(ToolError, AgentErrorsAndJoinFailuresUseTheirDisplayText) {
  struct Case {
    AgentError error;
    const char* message;
  };
  const Case cases[] = {
      {AgentError::Disconnected("socket closed"), "WYN agent disconnected: socket closed"},
      {AgentError::JsEval("boom"), "JS eval error: boom"},
      {AgentError::Timeout("no reply"), "timeout: no reply"},
      {AgentError::Other("launch failed: x"), "launch failed: x"},
  };
  for (const auto& c : cases) {
    mcp::ErrorData e = to_tool_error(c.error);
    EXPECT_EQ(e.code, -32603);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.data.has_value());
  }
  mcp::ErrorData join = to_tool_error(rt::JoinError{"task 7 panicked"});
  EXPECT_EQ(join.code, -32603);
  EXPECT_EQ(join.message, "task 7 panicked");
  EXPECT_FALSE(join.data.has_value());
  // The marker test applies to every kind of failure alike.
  EXPECT_TRUE(to_tool_error(AgentError::JsEval("PAGE_IMPORT_SLOT_TAKEN")).data.has_value());
  // A join failure carrying the missing-page-input marker gets data just like an agent error does.
  EXPECT_TRUE(to_tool_error(rt::JoinError{"PROJECT_PAGE_INPUT_MISSING"}).data.has_value());
}

TEST(ToolError, ImageIntegrityMarkersGiveDataWithTheReport) {
  const std::string report = R"({"expected":{"height":1024,"width":1024},"invalid":[{"page":3}]})";
  const std::string prefix = "JS eval error: PROJECT_IMAGE_INVALID: ";
  struct Case {
    std::string text;
    bool has_data;
    std::optional<std::string> integrity;  // the report's JSON, or null
  };
  // Whitespace may surround the report, and any JSON value such as [1,2] counts. Trailing text, a
  // repeated marker, or a marker lacking ": " keeps the data but nulls the report. PAGE_IMPORT_
  // and PROJECT_PAGE_INPUT_MISSING texts get data without a report. Markers in other letter case
  // get no data.
  const Case cases[] = {
      {prefix + report, true, report},
      {prefix + report + "\n", true, report},
      {prefix + " \t" + report + " \r\n ", true, report},
      {prefix + "[1,2]", true, "[1,2]"},
      {prefix + report + ".", true, std::nullopt},
      {prefix + report + " see log", true, std::nullopt},
      {prefix, true, std::nullopt},
      {prefix + report + " PROJECT_IMAGE_INVALID: " + report, true, std::nullopt},
      {"JS eval error: PROJECT_IMAGE_INVALID " + report, true, std::nullopt},
      {"JS eval error: PROJECT_IMAGE_INVALID:" + report, true, std::nullopt},
      {"JS eval error: PAGE_IMPORT_TARGET_NOT_EMPTY page 4", true, std::nullopt},
      {"JS eval error: PROJECT_PAGE_INPUT_MISSING: " + report, true, std::nullopt},
      {"JS eval error: project_image_invalid: " + report, false, std::nullopt},
      {"JS eval error: Page_Import_ failed", false, std::nullopt},
      {"JS eval error: ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    mcp::ErrorData e = to_tool_error(c.text);
    EXPECT_EQ(e.code, -32603);
    EXPECT_EQ(e.message, c.text);
    ASSERT_EQ(e.data.has_value(), c.has_data);
    // Cases without data stop once code and message are checked.
    if (!c.has_data) continue;
    // The code is PROJECT_IMAGE_INVALID even when another marker matched.
    Json expected = {{"code", "PROJECT_IMAGE_INVALID"},
                     {"imageIntegrity", c.integrity ? parse(c.integrity->c_str()) : Json()},
                     {"nextAction", kAdvice},
                     {"retryable", false}};
    EXPECT_EQ(*e.data, expected);
  }
}

// A bare marker with no agent label still gets data. The compact writer puts the keys in sorted
// order.
TEST(ToolError, ImageIntegrityDataIsWrittenWithSortedKeysAndTheFullAdvice) {
  mcp::ErrorData e = to_tool_error("PAGE_IMPORT_X");
  ASSERT_TRUE(e.data.has_value());
  const std::string advice = (*e.data)["nextAction"].get<std::string>();
  // Pins the advice at 263 characters, so a truncated or extended text fails even if kAdvice is
  // edited to match.
  EXPECT_EQ(advice.size(), 263u);
  EXPECT_EQ(json::write_compact(*e.data),
            std::string(R"({"code":"PROJECT_IMAGE_INVALID","imageIntegrity":null,"nextAction":")") +
                kAdvice + R"(","retryable":false})");
}

// 200 nested arrays form valid JSON, yet the report comes back null while data is still attached:
// a report too deep for the reader's nesting limit is dropped, and the error itself is kept.
TEST(ToolError, ReportReadingKeepsTheNestingLimit) {
  const std::string deep(200, '[');
  mcp::ErrorData e = to_tool_error("PROJECT_IMAGE_INVALID: " + deep + std::string(200, ']'));
  ASSERT_TRUE(e.data.has_value());
  EXPECT_TRUE((*e.data)["imageIntegrity"].is_null());
}

}  // namespace
}  // namespace wyn::tools
