// What the server announces at initialize, and the shape of the
// instructions an agent reads.
#include "tools/tool_server.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/server_identity.hpp"

namespace wyn::tools {
namespace {

// Splits on '\n' with getline, so a final newline adds no empty entry and an empty text gives no
// lines, while a blank line inside the text does become an empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(ServerInfo, AnnouncesNameVersionAndToolsOnly) {
  ToolServer server;
  auto info = server.server_info();
  // Comparing the compact text, not just the keys, pins the capabilities to exactly one empty
  // tools object, so any other capability added to the announcement fails here.
  EXPECT_EQ(json::write_compact(info["capabilities"]), R"({"tools":{}})");
  EXPECT_EQ(json::write_compact(info["serverInfo"]), R"({"name":"wyn-mcp","version":"0.1.0"})");
  EXPECT_EQ(info["serverInfo"]["name"], kServerName);
  EXPECT_EQ(info["serverInfo"]["version"], kServerVersion);
  EXPECT_EQ(info["protocolVersion"], "2026-07-28");
  EXPECT_FALSE(info.contains("_meta"));
  // With the three keys read above plus the instructions read by the next test, four keys leave no
  // room for any other member.
  EXPECT_EQ(info.size(), 4u);
  // A second call must return an equal object, so the announcement is the same on every call.
  EXPECT_EQ(server.server_info(), info);
}

TEST(ServerInfo, InstructionsAreFourOverviewLinesThenTheCoverSection) {
  ToolServer server;
  const auto text = server.server_info()["instructions"].get<std::string>();
  // The heading starts with two newlines, so split points at the first of them and the overview
  // ends just before the blank line.
  const std::string heading = "\n\n# Cover workflow for MCP agents\n";
  auto split = text.find(heading);
  ASSERT_NE(split, std::string::npos);
  // The overview holds no empty line: the one before the heading is the only
  // one before the section.
  const auto overview = text.substr(0, split);
  EXPECT_EQ(overview.find("\n\n"), std::string::npos);
  auto paragraphs = lines_of(overview);
  // Four lines: index 0 is the workflow line, then the three labelled paragraphs checked below.
  ASSERT_EQ(paragraphs.size(), 4u);
  // rfind with start position 0 can only match at 0, so it returns 0 exactly when the line begins
  // with the label and npos otherwise.
  EXPECT_EQ(paragraphs[1].rfind("UNATTENDED:", 0), 0u);
  EXPECT_EQ(paragraphs[2].rfind("PAGE INTEGRITY:", 0), 0u);
  EXPECT_EQ(paragraphs[3].rfind("INTAKE (before wyn_create_project):", 0), 0u);
  // The text must end in exactly one newline: the last character is '\n' and the one before it is
  // not.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');

  // The workflow line names the steps in order, with arrows between them.
  const char* steps[] = {
      "wyn_status",         "wyn_setup",    "wyn_create_project", "wyn_add_reference_images",
      "wyn_set_brainstorm", "wyn_set_plan", "wyn_run_pipeline",   "wyn_pipeline_status"};
  // Each search starts past the end of the previous match, so a step that appears only before its
  // predecessor is not found and the assertion names it.
  std::size_t at = 0;
  for (const char* step : steps) {
    auto found = paragraphs[0].find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found + std::string(step).size();
  }
  // This only asks for one arrow somewhere on the line, not one between each pair of steps.
  EXPECT_NE(paragraphs[0].find("→"), std::string::npos);

  // The section's headings, in order, each a line of its own.
  const auto section = lines_of(text.substr(split + 2));
  std::vector<std::string> headings;
  for (const auto& line : section) {
    // Any line starting with '#' counts, so a '#' line inside the body would show up here and
    // break the equality below.
    if (line.rfind("#", 0) == 0) headings.push_back(line);
  }
  EXPECT_EQ(headings,
            (std::vector<std::string>{"# Cover workflow for MCP agents", "## Generation rules",
                                      "## Template changes and confirmation",
                                      "## Jobs, concurrency and export"}));
}

TEST(ServerInfo, InstructionsCarryEveryLiteralInOrder) {
  ToolServer server;
  const auto text = server.server_info()["instructions"].get<std::string>();
  // The literals an agent acts on, in the order they must appear.
  const char* literals[] = {
      "UNATTENDED:",
      "Run Rest",
      "Run All",
      "errorDetails",
      "AUTH_REQUIRED",
      "skip_completed=true",
      "done=true",
      "PAGE INTEGRITY:",
      "imageDimensions",
      "wyn_import_page_images",
      "1024x1024",
      "imageIntegrity",
      "wyn_validate_project",
      "PROJECT_IMAGE_INVALID",
      "INTAKE (before wyn_create_project):",
      "1)",
      "2)",
      "3)",
      "20-200",
      "4)",
      "PARSE",
      "`wyn_cover_templates`",
      "`wyn_cover_design`",
      "snake_case",
      "camelCase",
      "`wyn_run_pipeline`",
      "`configure.texts`",
      "`state.editor.objects`",
      "\"WWII\"",
      "`save`",
      "`export`",
      "## Generation rules",
      "`{Name}`",
      "`{art_objs}`",
      "`editor.references`",
      "ONLY",
      "NOT",
      "six",
      "## Template changes and confirmation",
      "`{\"action\":\"open\"}`",
      "`{\"action\":\"configure\",\"section\":\"front\",\"template_id\":\"07-artbook\",\"suggest_prompt\":true}`",
      "ONLY",
      "`\"none\"`",
      "`template_id`",
      "`prompt`",
      "`reference_names`",
      "Suggest Prompt",
      "  - `suggest_prompt:true`",
      "  - `suggest_prompt:false`",
      "`editor.pendingTemplateSuggestions.front/back`",
      "`{\"action\":\"respond_template\",\"section\":\"front\",\"suggest_prompt\":true}`",
      "  - `{\"action\":\"suggest\",\"section\":\"front\"}`",
      "## Jobs, concurrency and export",
      "`operation.id`",
      "`{\"action\":\"state\"}`",
      "`operations`",
      "`status`",
      "`complete`",
      "`error`",
      "`operation`",
      "`{\"action\":\"generate\",\"section\":\"front\"}`",
      "`{\"action\":\"generate\",\"section\":\"back\"}`",
      "`background`",
      "`editor.busyBySide`",
      "`editor.localQueuedJobs`",
      "`editor.pendingTemplateSuggestions`",
      "`editor.templates`",
      "`delete_object`",
      "`{\"action\":\"export\"}`",
      "`outputPath`",
      "`object_id`",
  };
  // Same ordered scan as for the steps: a literal listed twice, such as "ONLY", needs a second
  // occurrence after the first, and matches never overlap because `at` moves past each one.
  std::size_t at = 0;
  for (const char* literal : literals) {
    auto found = text.find(literal, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << literal;
    at = found + std::string(literal).size();
  }
}

}  // namespace
}  // namespace wyn::tools
