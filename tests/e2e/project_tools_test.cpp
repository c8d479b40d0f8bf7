// The project tools as the application sees them: which hook each calls,
// after which readiness and connection steps, with exactly which arguments,
// and how the application's answers and failures reach the client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

// Expected method order for a tool that waits for readiness: a ping, the readiness call, a second
// ping, then the tool's own hook.
std::vector<std::string> ready_then_hook(const std::string& hook) {
  return {"ping", "agentops_ready", "ping", hook};
}

// Every hook answers something of its own, so a result can be traced back.
Json echo_script(const std::vector<std::string>& hooks) {
  // Each hook gets a one-entry script whose value names the hook and carries an integer, a
  // fractional number and a null, so the result text shows which hook answered and that all three
  // kinds survive. Hooks listed more than once just set the same key again with the same value.
  Json script = Json::object();
  for (const auto& hook : hooks) {
    script[hook] = Json::array({{{"value", {{"from", hook}, {"n", {1, 2.5, nullptr}}}}}});
  }
  return script;
}

// One tool call and the single hook call it must produce at the application.
struct Row {
  const char* tool;
  const char* arguments;  // the tools/call arguments, as the client wrote them
  const char* hook;
  const char* args;  // the call frame's args, byte for byte
};

// Tools that take nothing send "[]" whatever arguments come, even "null" or unknown keys. Object
// arguments reach the hook with camelCase keys in sorted order; absent optional fields become
// null, and edge values (an empty name, 0 or 4294967295 pages, an untrimmed " A4 ") pass
// unchanged. Plan rows keep their snake_case keys, with a missing index as null and a missing
// color_prompt as "". An import without crop_mode sends "contain", reference images add a second
// argument that is true unless analyze says false, and cover design leaves absent keys out instead
// of sending null.
const Row kRows[] = {
    {"wyn_get_plan", R"({})", "__wyn_get_plan", "[]"},
    {"wyn_get_pool", R"({"stage":"sketch","extra":[1]})", "__wyn_pool_list", "[]"},
    {"wyn_get_brainstorm", R"({"theme":"x"})", "__wyn_get_brainstorm", "[]"},
    {"wyn_cover_templates", "null", "__wyn_cover_templates", "[]"},
    {"wyn_validate_project", R"({"fix":true})", "__wyn_validate_project", "[]"},
    {"wyn_open_project", R"({"path":"/Users/me/Books/Dino \"Book\" é"})", "__wyn_open_project",
     R"(["/Users/me/Books/Dino \"Book\" é"])"},
    {"wyn_create_project",
     R"({"name":"Dinos","pages":24,"size":"square","workspace":"/w","custom_width":8.5,"custom_height":11,"unit":"in"})",
     "__wyn_create_project",
     R"([{"customHeight":11.0,"customWidth":8.5,"name":"Dinos","pages":24,"size":"square","unit":"in","workspace":"/w"}])"},
    {"wyn_create_project", R"({"name":"","pages":0,"size":"a4"})", "__wyn_create_project",
     R"([{"customHeight":null,"customWidth":null,"name":"","pages":0,"size":"a4","unit":null,"workspace":null}])"},
    {"wyn_create_project", R"({"name":"N","pages":4294967295,"size":" A4 ","custom_width":0.1})",
     "__wyn_create_project",
     R"([{"customHeight":null,"customWidth":0.1,"name":"N","pages":4294967295,"size":" A4 ","unit":null,"workspace":null}])"},
    {"wyn_set_brainstorm",
     R"({"target_audience":"kids 4-6","theme":"dinosaurs","difficulty":"easy","style":"bold","features":""})",
     "__wyn_set_brainstorm",
     R"([{"difficulty":"easy","features":"","style":"bold","targetAudience":"kids 4-6","theme":"dinosaurs"}])"},
    {"wyn_set_plan", R"({"rows":[]})", "__wyn_set_plan", "[[]]"},
    {"wyn_set_plan",
     R"({"rows":[{"subject":"T-Rex","sketch_prompt":"Single full-page scene. {Rex} roars"},)"
     R"({"index":"","subject":"s","sketch_prompt":"p","color_prompt":""},)"
     R"({"index":"3","subject":"s2","sketch_prompt":"p2","color_prompt":"warm"}]})",
     "__wyn_set_plan",
     R"([[{"color_prompt":"","index":null,"sketch_prompt":"Single full-page scene. {Rex} roars","subject":"T-Rex"},)"
     R"({"color_prompt":"","index":"","sketch_prompt":"p","subject":"s"},)"
     R"({"color_prompt":"warm","index":"3","sketch_prompt":"p2","subject":"s2"}]])"},
    {"wyn_run_pipeline", R"({})", "__wyn_run_pipeline",
     R"([{"palette":null,"simulate":null,"skipCompleted":null,"stages":null}])"},
    {"wyn_run_pipeline",
     R"({"stages":["videos","sketch"],"skip_completed":true,"palette":4294967295,"simulate":false})",
     "__wyn_run_pipeline",
     R"([{"palette":4294967295,"simulate":false,"skipCompleted":true,"stages":["videos","sketch"]}])"},
    {"wyn_run_pipeline", R"({"stages":[],"palette":0})", "__wyn_run_pipeline",
     R"([{"palette":0,"simulate":null,"skipCompleted":null,"stages":[]}])"},
    {"wyn_import_page_images",
     R"({"stage":"coloring","images":[{"page":2,"path":"/a.png"},{"page":1,"path":"/b.png"}]})",
     "__wyn_import_page_images",
     R"([{"cropMode":"contain","images":[{"page":2,"path":"/a.png"},{"page":1,"path":"/b.png"}],"stage":"coloring"}])"},
    {"wyn_import_page_images", R"({"stage":"sketch","images":[],"crop_mode":"cover"})",
     "__wyn_import_page_images", R"([{"cropMode":"cover","images":[],"stage":"sketch"}])"},
    {"wyn_add_reference_images",
     R"({"items":[{"path":"/s.png","kind":"style"},{"path":"/r.png","kind":"entity","label":"Rex","description":"green"}]})",
     "__wyn_pool_add",
     R"([[{"description":null,"kind":"style","label":null,"path":"/s.png"},{"description":"green","kind":"entity","label":"Rex","path":"/r.png"}],true])"},
    {"wyn_add_reference_images", R"({"items":[],"analyze":false})", "__wyn_pool_add",
     R"([[],false])"},
    {"wyn_cover_design", R"({"action":"save"})", "__wyn_cover_design", R"([{"action":"save"}])"},
    {"wyn_cover_design", R"({"action":"export","section":"back","reference_names":[]})",
     "__wyn_cover_design", R"([{"action":"export","referenceNames":[],"section":"back"}])"},
    {"wyn_cover_design",
     R"({"action":"configure","section":"front","template_id":"","suggest_prompt":false,"prompt":"",)"
     R"("reference_names":["b","a"],"object_id":"o1","texts":{"title":"Dinos","b":""}})",
     "__wyn_cover_design",
     R"([{"action":"configure","objectId":"o1","prompt":"","referenceNames":["b","a"],"section":"front",)"
     R"("suggestPrompt":false,"templateId":"","texts":{"b":"","title":"Dinos"}}])"},
    {"wyn_cover_design", R"({"action":"delete_object","texts":{}})", "__wyn_cover_design",
     R"([{"action":"delete_object","texts":{}}])"},
};

// All rows share one harness, so only the first row's call establishes the session.
TEST(ProjectTools, EachToolCallsItsHookWithExactlyItsArguments) {
  std::vector<std::string> hooks;
  for (const auto& row : kRows) hooks.push_back(row.hook);
  hooks.push_back("__wyn_pipeline_status");
  // Every hook named by a row is scripted, so no row falls back to the agent's null answer.
  ToolHarness h(HarnessOptions().with_script(echo_script(hooks)));

  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.tool) + " " + row.arguments);
    auto arguments = json::read(row.arguments);
    ASSERT_TRUE(arguments.ok());
    // Calls recorded so far; the checks below look only at frames this tool call added.
    std::size_t before = h.calls().size();
    Json answer = h.call(row.tool, *arguments);
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["isError"], false);
    Json expected_answer = {{"from", row.hook}, {"n", {1, 2.5, nullptr}}};
    // A successful result's text is the hook's value, pretty-printed.
    EXPECT_EQ(result_text(answer), json::write_pretty(expected_answer));

    auto calls = h.calls();
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls.back().method, row.hook);
    // The hook is the last frame, and its args are compared as the exact string sent.
    EXPECT_EQ(calls.back().args, row.args);
    // The first tool also establishes the session, which has no ping before it.
    std::vector<std::string> expected = ready_then_hook(row.hook);
    // Only the first row sees zero calls, so it expects ["agentops_ready", "ping", hook] instead
    // of the full four.
    if (before == 0) expected.erase(expected.begin());
    EXPECT_EQ(h.methods_since(before), expected);
  }
}

// Pipeline status must not start the application or establish a session; it works only over a
// connection some other tool made.
TEST(ProjectTools, ProgressToolsUseTheLiveConnectionOnly) {
  ToolHarness h(HarnessOptions().with_script(echo_script({"__wyn_pipeline_status"})));
  // Nothing attached: the tool says so and nothing is started.
  Json answer = h.call("wyn_pipeline_status", Json::object());
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  const char* not_attached = "not attached to WYN — the app may have been closed; call wyn_status";
  // The not-attached case is a JSON-RPC error with code -32603 rather than a tool result marked
  // isError.
  EXPECT_EQ(answer["error"], Json({{"code", -32603}, {"message", not_attached}}));
  // Neither the process check nor the launcher ran, no launch file was written and nothing was
  // logged about establishing.
  EXPECT_TRUE(h.invocations("pgrep").empty());
  EXPECT_TRUE(h.invocations("open").empty());
  EXPECT_FALSE(fs::exists(kLaunchFile));
  EXPECT_EQ(h.server_stderr().find("establishing"), std::string::npos);

  // A project tool connects; from then on the cursor goes out as given.
  ASSERT_TRUE(h.call("wyn_get_plan", Json::object()).contains("result"));
  struct Case {
    const char* arguments;
    const char* args;
  };
  // A missing or null cursor goes out as 0; the largest 64-bit unsigned value is passed through
  // unchanged.
  const Case cases[] = {
      {R"({})", "[0]"},
      {R"({"cursor":null})", "[0]"},
      {R"({"cursor":17})", "[17]"},
      {R"({"cursor":18446744073709551615})", "[18446744073709551615]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::size_t before = h.calls().size();
    Json status = h.call("wyn_pipeline_status", *json::read(c.arguments));
    ASSERT_TRUE(status.contains("result")) << status.dump();
    // Once attached, each status call is a ping and then the hook, with no readiness call between
    // them.
    EXPECT_EQ(h.methods_since(before), (std::vector<std::string>{"ping", "__wyn_pipeline_status"}));
    EXPECT_EQ(h.calls().back().args, c.args);
  }
}

// Cancel still starts the application, but the hook is the only method the agent receives.
TEST(ProjectTools, CancelConnectsWithoutTheReadinessWait) {
  ToolHarness h;
  Json answer = h.call("wyn_cancel", {{"now", true}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  // The agent answers null for a hook it has no script for; it is passed on.
  EXPECT_EQ(result_text(answer), "null");
  EXPECT_EQ(h.methods_since(0), std::vector<std::string>{"__wyn_pipeline_cancel"});
  EXPECT_EQ(h.calls().back().args, "[]");
  // The launcher's recorded arguments are joined by a tab.
  EXPECT_EQ(h.invocations("open"), std::vector<std::string>{"-b\tcom.wyn.ai"});
}

TEST(ProjectTools, ReadinessFailureEndsTheToolBeforeItsHook) {
  // The readiness call answers with an error, so the set-plan hook must never be reached.
  Json script = {{"agentops_ready", {{{"error", "hooks not installed"}}}}};
  ToolHarness h(HarnessOptions().with_script(script));
  Json answer = h.call("wyn_set_plan", {{"rows", {{{"subject", "s"}, {"sketch_prompt", "p"}}}}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  // Application errors reach the client with the text "JS eval error: " in front of the agent's
  // message.
  EXPECT_EQ(answer["error"],
            Json({{"code", -32603}, {"message", "JS eval error: hooks not installed"}}));
  // Only the readiness call went out: being the first call, it had no ping before it, and nothing
  // followed the failure.
  EXPECT_EQ(h.methods_since(0), std::vector<std::string>{"agentops_ready"});
}

TEST(ProjectTools, ApplicationFailuresBecomeErrorsWithImageIntegrityData) {
  const std::string report =
      R"({"expected":{"height":1024,"width":1024},"invalid":[{"page":3,"path":"p/003.png"}]})";
  Json script = {
      {"__wyn_open_project", {{{"error", "PROJECT_IMAGE_INVALID: " + report}}}},
      {"__wyn_import_page_images", {{{"error", "PAGE_IMPORT_TARGET_NOT_EMPTY: page 3"}}}},
      {"__wyn_run_pipeline", {{{"error", "no plan"}}}},
      {"__wyn_pipeline_status", {{{"error", "PROJECT_PAGE_INPUT_MISSING"}}}},
  };
  ToolHarness h(HarnessOptions().with_script(script));
  const std::string advice =
      "Use wyn_validate_project. Preserve existing files, normalize source artwork through "
      "wyn_import_page_images into empty slots and rebuild affected masks/vectors. Never seed "
      "stage folders, change dimensions to hide the mismatch, or retry paid generation as a "
      "repair.";
  // The data attached to image-integrity failures always carries the code PROJECT_IMAGE_INVALID,
  // this fixed advice and retryable false; only imageIntegrity varies.
  auto integrity = [&](Json report_value) {
    return Json{{"code", "PROJECT_IMAGE_INVALID"},
                {"imageIntegrity", std::move(report_value)},
                {"nextAction", advice},
                {"retryable", false}};
  };

  Json open = h.call("wyn_open_project", {{"path", "/p"}});
  // The JSON that follows "PROJECT_IMAGE_INVALID: " in the message is parsed and returned as
  // imageIntegrity.
  EXPECT_EQ(open["error"], Json({{"code", -32603},
                                 {"message", "JS eval error: PROJECT_IMAGE_INVALID: " + report},
                                 {"data", integrity(*json::read(report))}}));

  Json import = h.call("wyn_import_page_images",
                       {{"stage", "sketch"}, {"images", {{{"page", 3}, {"path", "/x.png"}}}}});
  // A non-empty import target gets the same integrity data, with imageIntegrity null.
  EXPECT_EQ(import["error"],
            Json({{"code", -32603},
                  {"message", "JS eval error: PAGE_IMPORT_TARGET_NOT_EMPTY: page 3"},
                  {"data", integrity(nullptr)}}));

  Json run = h.call("wyn_run_pipeline", Json::object());
  // An error without a known code gets no data member.
  EXPECT_EQ(run["error"], Json({{"code", -32603}, {"message", "JS eval error: no plan"}}));

  // Attached, but the call itself fails: that failure, not the not-attached text.
  Json status = h.call("wyn_pipeline_status", Json::object());
  EXPECT_EQ(status["error"], Json({{"code", -32603},
                                   {"message", "JS eval error: PROJECT_PAGE_INPUT_MISSING"},
                                   {"data", integrity(nullptr)}}));
}

}  // namespace
}  // namespace wyn::test
