/*
 * Checks the tool router from two sides. The first is the cached listing of eighteen definitions:
 * its key layout, its byte-order sorting, schemas shared with the parameter records, exact or
 * ordered description text, one shared text across threads, and validity as an MCP
 * ListToolsResult. The second is ToolServer::call_tool, which the helpers drive to completion on a
 * private io_context. Each ToolCalls test gets its own shared directory. That lets the argument
 * tests prove a refused call wrote nothing and opened no connection, and that lookup is exact and
 * argument errors come back as isError results.
 */
#include "tools/router.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/schema_check.hpp"
#include "tools/records_by_name.hpp"
#include "tools/schemas.hpp"

namespace wyn::tools {
namespace {

namespace asio = boost::asio;

// Tool name and the parameter record whose schema it lists.
const std::map<std::string, std::string> kRecordOfTool = {
    {"wyn_add_reference_images", "AddReferenceImagesParams"},
    {"wyn_cancel", "EmptyParams"},
    {"wyn_cover_design", "CoverDesignParams"},
    {"wyn_cover_templates", "EmptyParams"},
    {"wyn_create_project", "CreateProjectParams"},
    {"wyn_get_brainstorm", "EmptyParams"},
    {"wyn_get_plan", "EmptyParams"},
    {"wyn_get_pool", "EmptyParams"},
    {"wyn_import_page_images", "ImportPageImagesParams"},
    {"wyn_open_project", "OpenProjectParams"},
    {"wyn_pipeline_status", "PipelineStatusParams"},
    {"wyn_run_pipeline", "RunPipelineParams"},
    {"wyn_set_brainstorm", "BrainstormParams"},
    {"wyn_set_plan", "SetPlanParams"},
    {"wyn_setup", "SetupParams"},
    {"wyn_setup_status", "EmptyParams"},
    {"wyn_status", "EmptyParams"},
    {"wyn_validate_project", "EmptyParams"},
};

// Parses the cached listing text. If that fails, it records the failure and returns an empty
// array, so the size check below fails rather than crashes.
Json listing() {
  auto parsed = json::read(*tools_listing_json());
  EXPECT_TRUE(parsed.ok());
  return parsed ? *parsed : Json::array();
}

// Returns an empty string for an unknown tool after recording a failure, so the later find calls
// then report every missing literal.
std::string description_of(const std::string& tool) {
  const ToolRoute* route = tool_router().find(tool);
  EXPECT_NE(route, nullptr) << tool;
  return route ? std::string(route->definition.description) : std::string();
}

// Every definition must have exactly the keys description, inputSchema and name in that order, and
// its schema must equal the record's document by value.
TEST(ToolListing, EighteenDefinitionsSortedByNameWithTheirRecordsSchemas) {
  Json tools = listing();
  ASSERT_EQ(tools.size(), 18u);
  std::vector<std::string> names;
  for (const Json& tool : tools) {
    std::vector<std::string> keys;
    for (auto it = tool.begin(); it != tool.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"description", "inputSchema", "name"}));
    names.push_back(tool.at("name"));
    // at() throws for a listed name missing from kRecordOfTool, so a tool added without a record
    // entry fails the test.
    const std::string& record = kRecordOfTool.at(tool.at("name"));
    EXPECT_EQ(tool.at("inputSchema"), *test::input_schema_of(record)) << tool.at("name");
  }
  std::vector<std::string> expected;
  // std::map iterates keys in byte order, which is the order the listing must use.
  for (const auto& [name, record] : kRecordOfTool)
    expected.push_back(name);  // std::map: byte order
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.front(), "wyn_add_reference_images");
  EXPECT_EQ(names.back(), "wyn_validate_project");
}

TEST(ToolListing, ToolsWithoutParametersShareOneDocument) {
  // The eight EmptyParams tools must point at the single cached document, so pointers are
  // compared, not values.
  const Json* empty = cached_input_schema<EmptyParams>().get();
  int sharing = 0;
  for (const auto& [name, record] : kRecordOfTool) {
    if (record != "EmptyParams") continue;
    EXPECT_EQ(tool_router().find(name)->definition.input_schema.get(), empty) << name;
    ++sharing;
  }
  // Counting guards against an edit to the map silently skipping these checks.
  EXPECT_EQ(sharing, 8);
}

TEST(ToolListing, QuotedDescriptionsExactly) {
  const std::pair<const char*, const char*> quoted[] = {
      {"wyn_cancel", "Request cancellation of the running pipeline (takes effect between steps)."},
      {"wyn_get_brainstorm",
       "Read the project's brainstorm (5 concept fields) — null when not yet set."},
      {"wyn_get_pool",
       "List the project's image pool (style/entity items, labels, analysis state) and the "
       "current sketch style anchors."},
      {"wyn_setup_status",
       "Progress of a wyn_setup onboarding run: {phase, progress(0-100), message, error, done, "
       "warnings}. Poll every few seconds (model download phase can run ~30+ minutes)."},
      {"wyn_pipeline_status",
       "Pipeline progress: {running, done, cancelled, error, stageStates, events (from cursor), "
       "nextCursor, progress (on-disk stage flags)}. Pass the previous nextCursor to get only new "
       "events."},
      {"wyn_open_project",
       "Open an existing WYN project by folder path; returns progress and read-only "
       "imageIntegrity (expected dimensions and wrong-size page files). Invalid page files do not "
       "prevent inspection, but block pipeline work until repaired. Never directly seed project "
       "stage folders."},
      {"wyn_set_brainstorm",
       "Write the project's brainstorm. GATHER THESE FROM YOUR USER'S INTENT before calling — all "
       "five must be non-empty: target_audience (who colors it), theme (concept), difficulty "
       "(detail level), style (artistic style), features (special/unique ideas). This drives "
       "every downstream generation prompt."},
      {"wyn_get_plan",
       "Read the editable page plan: {pages, projectPages, entityLabels, rows}. Use pages for the "
       "required row count and entityLabels for valid {Label} tokens before authoring "
       "wyn_set_plan."},
  };
  // Short descriptions are compared in full, dashes and other non-ASCII characters included.
  for (const auto& [tool, text] : quoted) EXPECT_EQ(description_of(tool), text) << tool;
}

// Long descriptions are checked only for key phrases in a set order, so the wording between them
// may change.
TEST(ToolListing, LongDescriptionsCarryTheirContentInOrder) {
  const std::map<std::string, std::vector<std::string>> content = {
      {"wyn_status",
       {"installed version", "running", "attached", "onboarding", "provider keys", "task modes",
        "local model", "progress", "first", "ATTACH", "live route", "never LAUNCHES", "wyn_setup"}},
      {"wyn_validate_project",
       {"Read-only", "page image dimensions", "valid", "imageDimensions", "checkedFiles", "issues",
        "page, path", "nextAction", "Missing pages", "before generation", "wrong-size",
        "unreadable", "PNG/JPEG/WebP/SVG", "resize", "project settings", "before resuming",
        "outside"}},
      {"wyn_add_reference_images",
       {"local file paths", "image pool", "style", "drawing style", "entity",
        "recurring characters or objects", "label", "whitespace", "15 chars", "{Label}",
        "analyze=true", "default", "vision", "configured provider"}},
      {"wyn_cover_templates",
       {"template IDs", "names", "preview paths", "catalog recipes", "back recipes", "NOT",
        "back generation", "typography mood", "background texture",
        "never preview pages or illustrations", "Front generation", "project artwork", "collage",
        "partial line art", "Preview boards", "never attached", "wyn_cover_design", "\"None\""}},
      {"wyn_create_project",
       {"coloring-book project", "Plan tab", "INTAKE RULE:", "name", "about", "page count", "size",
        "brief or document", "confirm", "missing", "reference images", "folder",
        "wyn_open_project"}},
      {"wyn_setup",
       {"One-shot", "installs the WYN MSIX", "launches or attaches", "headless onboarding",
        "provider keys", "API or local models", "local model download", "Idempotent", "skipped",
        "Returns fast", "wyn_setup_status", "done", "can take ~30+ min", "Ask your user",
        "API keys", "never invent"}},
      {"wyn_set_plan",
       {"page-by-page plan",
        "locked rows",
        "AUTHOR THE ROWS YOURSELF",
        "brainstorm",
        "MUST equal wyn_get_plan.pages",
        "sketch_prompt",
        "composition declaration",
        "'Single full-page scene.'",
        "panels",
        "100-150 chars",
        "line-art",
        "NO color words",
        "{Label}",
        "entityLabels",
        "wyn_get_pool",
        "color_prompt",
        "OPTIONAL",
        "colorize time",
        "rejected",
        "errors",
        "warnings"}},
      {"wyn_run_pipeline",
       {"sketch → coloring → book → assets → videos",
        "open project",
        "brainstorm",
        "complete plan",
        "minutes to hours",
        "wyn_pipeline_status",
        "every 5-10 s",
        "Run Rest",
        "substage",
        "queued and in-flight",
        "saved outputs",
        "advances",
        "skip_completed=true",
        "missing outputs",
        "never regenerates completed pages",
        "page tools",
        "explicitly requested",
        "Headless",
        "minimized",
        "simulate=true",
        "recordings"}},
      {"wyn_import_page_images",
       {"made outside WYN",
        "natively",
        "contain/cover intake",
        "transparency",
        "white",
        "imageDimensions",
        "square normally 1024x1024",
        "stage=sketch",
        "line art",
        "coloring",
        "colored pages",
        "Unlike reference images",
        "actual pages",
        "must be empty",
        "refused",
        "never overwritten or deleted",
        "decoded before any page is published",
        "generate, process or vectorize",
        "skip_completed=true",
        "may incur generation",
        "001_sketch/002_coloring/004_assets",
        "completion flags"}},
      {"wyn_cover_design",
       {"Cover Editor",
        "cover workflow",
        "server instructions",
        "Front generation",
        "full design",
        "project art",
        "Back generation",
        "EXISTING TEXT AND A BACKGROUND TEXTURE ONLY",
        "preview pages, illustrations or ornaments",
        "no project art",
        "independent grid",
        "max 6 displayed pages",
        "above",
        "barcode guide",
        "exclusion",
        "Hidden replaced objects are not exported",
        "suggest_prompt=true",
        "template_id changes",
        "false declines",
        "editor.pendingTemplateSuggestions",
        "respond_template",
        "no blocking confirmation dialog",
        "operation.id",
        "action=state",
        "Front and back jobs may overlap",
        "save, export and delete",
        "same side",
        "global",
        "exclusive",
        "first in, first out",
        "busyBySide",
        "localQueuedJobs",
        "active plus waiting",
        "outputPath",
        "demonstration content",
        "book content",
        "Text and Book AI routes",
        "OAuth"}},
  };
  for (const auto& [tool, literals] : content) {
    SCOPED_TRACE(tool);
    const std::string text = description_of(tool);
    // at moves past each match, so a phrase that appears only before the previous one counts as
    // out of order.
    std::size_t at = 0;
    for (const auto& literal : literals) {
      auto found = text.find(literal, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << literal;
      at = found + literal.size();
    }
  }
}

// The listing text is built once. The same shared_ptr comes back on another thread and on later
// calls, and ToolServer::tools_json hands out that same object.
TEST(ToolListing, BuiltOnceAndByteIdentical) {
  auto first = tools_listing_json();
  const std::string text = *first;
  std::shared_ptr<const std::string> from_thread;
  // The thread is joined before from_thread is read, so the reference capture is never used
  // concurrently.
  std::thread([&] { from_thread = tools_listing_json(); }).join();
  EXPECT_EQ(from_thread.get(), first.get());
  EXPECT_EQ(*tools_listing_json(), text);
  ToolServer server;
  EXPECT_EQ(server.tools_json().get(), first.get());
  // The text is the compact form of the list.
  EXPECT_EQ(json::write_compact(listing()), text);
}

// The same tool array must validate as ListToolsResult under each listed protocol version. check()
// returns an empty string when every value passes.
TEST(ToolListing, ValidMcpToolList) {
  const Json tools = listing();
  test::SchemaBatch batch;
  for (const char* version : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"}) {
    batch.add_value(version, {{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"tools", tools}}}},
                    "ListToolsResult");
  }
  // The newest version's list also carries its caching hints.
  batch.add_value(
      "2026-07-28",
      {{"id", 1},
       {"jsonrpc", "2.0"},
       {"result",
        {{"cacheScope", "public"}, {"resultType", "complete"}, {"tools", tools}, {"ttlMs", 0}}}},
      "ListToolsResult");
  EXPECT_EQ(batch.check(), "");
}

// Drives one tool call to its end on a private io_context. (CallOutcome has
// no empty state, so the coroutine hands it out through an optional.)
CallOutcome run(asio::awaitable<CallOutcome> tool) {
  // io.run() returns once no work is left. If the coroutine stalls without finishing, outcome
  // stays empty and a code-0 failure is returned in its place, so callers get an outcome they can
  // describe.
  asio::io_context io;
  std::optional<CallOutcome> outcome;
  // The lambda captures tool and outcome by reference, which holds because io.run() finishes
  // before this frame ends.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { outcome.emplace(co_await std::move(tool)); },
      asio::detached);
  io.run();
  if (!outcome) return fail(mcp::ErrorData{0, "the call did not finish", std::nullopt});
  return std::move(*outcome);
}

// Forwards straight to call_tool, so these tests exercise the same name lookup and argument
// reading a client would.
CallOutcome call(ToolServer& server, std::string name, std::optional<Json> arguments) {
  return run(server.call_tool(std::move(name), std::move(arguments)));
}

// Flattens an outcome into one string, e.g. "error -32603 text {data}", so two outcomes can be
// compared with one EXPECT_EQ and printed on failure.
std::string describe(const CallOutcome& outcome) {
  if (outcome) return "result " + json::write_compact(*outcome);
  return "error " + std::to_string(outcome.error().code) + " " + outcome.error().message +
         (outcome.error().data ? " " + json::write_compact(*outcome.error().data) : "");
}

class ToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name make the directory unique per test, e.g.
    // wyn-router-<seed>-ArgumentErrorNeverRunsTheTool.
    shared_ = std::filesystem::temp_directory_path() /
              ("wyn-router-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(shared_);
    SessionConfig config;
    config.shared_dir = shared_;
    // The server's shared_dir is this directory, so a check that it is empty shows the server
    // wrote nothing.
    server_ = std::make_unique<ToolServer>(config);
  }
  // Removes the directory and everything under it, even when the test failed.
  void TearDown() override { std::filesystem::remove_all(shared_); }

  std::filesystem::path shared_;
  std::unique_ptr<ToolServer> server_;
};

TEST_F(ToolCalls, UnknownOrWronglyCasedNameIsToolNotFound) {
  // Lookup is exact: different case, a trailing space or an empty name all miss. A miss is a
  // protocol error (-32602) with no data, not an isError result.
  for (const char* name : {"wyn_nothing", "WYN_STATUS", "Wyn_status", "wyn_status ", ""}) {
    auto outcome = call(*server_, name, Json::object());
    ASSERT_FALSE(outcome.ok()) << name;
    EXPECT_EQ(outcome.error().code, -32602) << name;
    EXPECT_EQ(outcome.error().message, "tool not found") << name;
    EXPECT_FALSE(outcome.error().data.has_value()) << name;
  }
}

TEST_F(ToolCalls, ToolWithoutParametersRunsTheSameForAnyArguments) {
  // wyn_setup_status answers over a live connection only, so its body is safe
  // to run here: it never connects or launches.
  const std::string direct = describe(run(server_->wyn_setup_status(EmptyParams{})));
  // Absent arguments, an empty object and unrelated nested keys must all read as EmptyParams.
  const std::optional<Json> arguments[] = {std::nullopt, Json::object(),
                                           Json{{"x", 1}, {"path", {{"deep", true}}}}};
  for (const auto& a : arguments) {
    auto outcome = call(*server_, "wyn_setup_status", a);
    EXPECT_EQ(describe(outcome), direct) << (a ? json::write_compact(*a) : "<absent>");
    if (!outcome) {
      // rfind with position 0 finds only a match at the start, so npos means the message does not
      // begin with the argument-error prefix.
      EXPECT_EQ(outcome.error().message.rfind("failed to deserialize parameters:", 0),
                std::string::npos);
    }
  }
}

// The isError result an argument error is answered with.
Json argument_error(const std::string& reason) {
  // Argument errors are successful outcomes whose result has isError true, not protocol errors.
  return {
      {"content",
       Json::array({{{"text", "failed to deserialize parameters: " + reason}, {"type", "text"}}})},
      {"isError", true}};
}

// Each tool reads its own record, and an argument error ends the call before
// the tool body starts: nothing is written, launched or connected.
TEST_F(ToolCalls, ArgumentErrorNeverRunsTheTool) {
  // Each reason names the first field the record refuses. wyn_setup stops at install,
  // wyn_run_pipeline at simulate, and wyn_pipeline_status at cursor.
  const std::pair<const char*, const char*> cases[] = {
      {"wyn_cover_design", "missing field `action`"},
      {"wyn_setup", "invalid type: string \"yes\", expected a boolean"},
      {"wyn_create_project", "missing field `name`"},
      {"wyn_open_project", "missing field `path`"},
      {"wyn_import_page_images", "missing field `stage`"},
      {"wyn_add_reference_images", "missing field `items`"},
      {"wyn_set_brainstorm", "missing field `target_audience`"},
      {"wyn_set_plan", "missing field `rows`"},
      {"wyn_run_pipeline", "invalid type: string \"yes\", expected a boolean"},
      {"wyn_pipeline_status", "invalid type: string \"yes\", expected u64"},
  };
  // One argument object that every record refuses: the bool and u64 fields
  // named here refuse a string, and every other record lacks a required field.
  const Json arguments = {{"install", "yes"}, {"simulate", "yes"}, {"cursor", "yes"}};
  for (const auto& [tool, reason] : cases) {
    // ok() means the call itself returned a result; the refusal is inside that result.
    auto outcome = call(*server_, tool, arguments);
    ASSERT_TRUE(outcome.ok()) << tool << ": " << describe(outcome);
    EXPECT_EQ(*outcome, argument_error(reason)) << tool;
  }
  // Missing arguments are read the same way, so the first required field is still reported.
  auto absent = call(*server_, "wyn_create_project", std::nullopt);
  ASSERT_TRUE(absent.ok()) << describe(absent);
  EXPECT_EQ(*absent, argument_error("missing field `name`"));

  // An empty shared directory and no session connection show that the tool body never started.
  EXPECT_TRUE(std::filesystem::is_empty(shared_));
  EXPECT_FALSE(server_->session.connection().has_value());
}

}  // namespace
}  // namespace wyn::tools
