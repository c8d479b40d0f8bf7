// The server under the official MCP client, @modelcontextprotocol/sdk, which
// most hosts use: its newest release and the last one that speaks only
// 2024-11-05, each starting the server itself through its stdio transport
// (tests/node/sdk_client.mjs plays the host and reports what it saw). The
// SDK checks every answer against its own schemas; the raw answers also go
// through the published ones here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/tool_harness.hpp"

namespace wyn::test {
namespace {

const Json kPlan = {{"pages", {{{"subject", "T-Rex"}}}}};
const Json kBrainstorm = {{"theme", "dinosaurs"}};

const std::vector<std::string> kToolNames = {
    "wyn_add_reference_images",
    "wyn_cancel",
    "wyn_cover_design",
    "wyn_cover_templates",
    "wyn_create_project",
    "wyn_get_brainstorm",
    "wyn_get_plan",
    "wyn_get_pool",
    "wyn_import_page_images",
    "wyn_open_project",
    "wyn_pipeline_status",
    "wyn_run_pipeline",
    "wyn_set_brainstorm",
    "wyn_set_plan",
    "wyn_setup",
    "wyn_setup_status",
    "wyn_status",
    "wyn_validate_project",
};

struct Release {
  const char* name;      // the test's name
  const char* alias;     // the package alias in tests/node/package.json
  const char* version;   // the release the alias is pinned to
  const char* protocol;  // the version it asks for, which the server agrees
  // On close the newest release ends standard input and sends SIGTERM only
  // 2 s later; the older one sends SIGTERM at once.
  bool ends_input_first;
};

const Release kReleases[] = {
    {"newest", "sdk-latest", "1.32.2", "2025-11-25", true},
    {"speaks_2024_11_05", "sdk-2024", "1.10.2", "2024-11-05", false},
};

Json env_object(const std::vector<std::string>& env) {
  Json out = Json::object();
  for (const auto& entry : env) {
    auto eq = entry.find('=');
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

std::string definition_for(const std::string& method) {
  if (method == "initialize") return "InitializeResult";
  if (method == "tools/list") return "ListToolsResult";
  if (method == "tools/call") return "CallToolResult";
  return "";
}

Json text_content(const Json& value) {
  return Json::array({{{"type", "text"}, {"text", json::write_pretty(value)}}});
}

// The request the client sent with this id, and the answers that came for it.
const Json* exchange_with_id(const Json& report, const Json& id) {
  for (const auto& e : report["exchanges"]) {
    if (e["id"] == id) return &e;
  }
  return nullptr;
}

const Json* exchange_calling(const Json& report, const std::string& tool) {
  for (const auto& e : report["exchanges"]) {
    if (e["method"] == "tools/call" && e["params"]["name"] == tool) return &e;
  }
  return nullptr;
}

void PrintTo(const Release& release, std::ostream* os) { *os << release.alias; }

class OfficialClient : public ::testing::TestWithParam<Release> {};

TEST_P(OfficialClient, ConnectsCallsCancelsAndCloses) {
  const Release& sdk = GetParam();
  SharedFolderLock lock;
  Json script = {
      {"__wyn_get_plan",
       {{{"value", kPlan}}, {{"value", kPlan}, {"delay_ms", 1500}}}},  // the second is cancelled
      {"__wyn_get_brainstorm", {{{"value", kBrainstorm}}}},
  };
  FakeMachine served(HarnessOptions().with_script(script));
  FakeMachine waiting(HarnessOptions().with_mode(AgentMode::none));
  Json config = {
      {"binary", WYN_MCP_BINARY},
      {"shared_dir", kSharedDir.string()},
      {"automation_files", {kLaunchFile.filename().string(), kAttachFile.filename().string()}},
      {"served",
       {{"env", env_object(with_sanitizer_env(served.server_env()))},
        {"frames", served.frames_path().string()}}},
      {"waiting", {{"env", env_object(with_sanitizer_env(waiting.server_env()))}}},
  };
  bool ok = false;
  std::string out = run_node_script("sdk_client.mjs", {sdk.alias}, json::write_compact(config), ok);
  ASSERT_TRUE(ok) << out;
  auto parsed = json::read(out);
  ASSERT_TRUE(parsed) << out;
  // Not const: a key the report lacks reads as null and fails the check.
  Json& report = *parsed;
  EXPECT_EQ(report["sdk"], sdk.version);

  // A server whose application answers.
  Json& s = report["served"];
  SCOPED_TRACE("stderr of the served server:\n" + s.value("stderr", ""));
  ASSERT_FALSE(s["connected"].contains("thrown"));
  ASSERT_GE(s["exchanges"].size(), 1u);
  Json& init = s["exchanges"][0];
  EXPECT_EQ(init["method"], "initialize");
  EXPECT_EQ(init["params"]["protocolVersion"], sdk.protocol);
  ASSERT_EQ(init["answers"].size(), 1u);
  EXPECT_EQ(init["answers"][0]["result"]["protocolVersion"], sdk.protocol);
  EXPECT_EQ(s["server_version"], (Json{{"name", "wyn-mcp"}, {"version", "0.1.0"}}));

  std::vector<std::string> names;
  for (const auto& tool : s["list"]["result"]["tools"]) names.push_back(tool.value("name", ""));
  EXPECT_EQ(names, kToolNames);

  EXPECT_EQ(s["plan"]["result"]["content"], text_content(kPlan));
  EXPECT_EQ(s["plan"]["result"]["isError"], false);

  EXPECT_EQ(s["argument_error"]["result"]["content"],
            Json::array({{{"type", "text"},
                          {"text", "failed to deserialize parameters: missing field `path`"}}}));
  EXPECT_EQ(s["argument_error"]["result"]["isError"], true);

  EXPECT_EQ(s["unknown_tool"]["thrown"]["code"], -32602);
  const Json* unknown = exchange_calling(s, "wyn_no_such_tool");
  ASSERT_NE(unknown, nullptr);
  ASSERT_EQ((*unknown)["answers"].size(), 1u);
  EXPECT_EQ((*unknown)["answers"][0]["error"],
            (Json{{"code", -32602}, {"message", "tool not found"}}));

  // The cancelled call: the client said so, and no answer ever came for it,
  // not even by the time the process had ended; the next call was answered.
  Json& cancelled = s["cancelled"];
  EXPECT_TRUE(cancelled.contains("thrown"));
  ASSERT_TRUE(cancelled["id"].is_number_integer());
  ASSERT_EQ(s["cancel_notifications"].size(), 1u);
  EXPECT_EQ(s["cancel_notifications"][0]["params"]["requestId"], cancelled["id"]);
  const Json* cancelled_exchange = exchange_with_id(s, cancelled["id"]);
  ASSERT_NE(cancelled_exchange, nullptr);
  EXPECT_EQ((*cancelled_exchange)["answers"], Json::array());
  EXPECT_EQ(s["after_cancel"]["result"]["content"], text_content(kBrainstorm));
  // The cancelled tool still ran to its end at the application.
  std::vector<std::string> hooks;
  for (const auto& line : read_lines(served.frames_path())) {
    auto frame = json::read(line);
    if (frame && (*frame)["type"] == "call" &&
        (*frame)["method"].get<std::string>().rfind("__", 0) == 0) {
      hooks.push_back((*frame)["method"]);
    }
  }
  EXPECT_EQ(hooks,
            (std::vector<std::string>{"__wyn_get_plan", "__wyn_get_plan", "__wyn_get_brainstorm"}));

  // Every other request got exactly one answer, and nothing came unasked.
  EXPECT_EQ(s["unrequested"], Json::array());
  SchemaBatch schema;
  for (auto& e : s["exchanges"]) {
    if (e["id"] == cancelled["id"]) continue;
    EXPECT_EQ(e["answers"].size(), 1u) << e.dump();
    for (const auto& answer : e["answers"]) {
      bool is_result = answer.contains("result");
      schema.add_value(sdk.protocol, answer, is_result ? definition_for(e["method"]) : "");
    }
  }
  EXPECT_EQ(schema.check(), "");

  EXPECT_FALSE(s["closed"].contains("thrown"));
  if (sdk.ends_input_first) {
    EXPECT_EQ(s["exit"], (Json{{"code", 0}, {"signal", nullptr}}));
    const std::string err = s.value("stderr", "");
    EXPECT_TRUE(err.size() >= kStopLine.size() &&
                err.compare(err.size() - kStopLine.size(), kStopLine.size(), kStopLine) == 0)
        << err;
  } else {
    EXPECT_EQ(s["exit"], (Json{{"code", nullptr}, {"signal", "SIGTERM"}}));
  }

  // A server closed while a tool call waits for an agent that never comes:
  // whichever way the client ends it, the server is still busy when SIGTERM
  // arrives (the newest release waits 2 s for it, less than the drain takes),
  // and the announcement of that session must not outlive the process.
  Json& w = report["waiting"];
  SCOPED_TRACE("stderr of the waiting server:\n" + w.value("stderr", ""));
  ASSERT_FALSE(w["connected"].contains("thrown"));
  EXPECT_EQ(w["files_before_close"], Json::array({kLaunchFile.filename().string()}));
  EXPECT_EQ(w["exit"], (Json{{"code", nullptr}, {"signal", "SIGTERM"}}));
  EXPECT_EQ(w["files_after_exit"], Json::array());
  EXPECT_TRUE(w["call"].contains("thrown"));
}

INSTANTIATE_TEST_SUITE_P(Releases, OfficialClient, ::testing::ValuesIn(kReleases),
                         [](const ::testing::TestParamInfo<Release>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wyn::test
