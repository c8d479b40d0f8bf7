// After the handshake: the answer to every request kind, the per-request
// _meta checks, tools/list and tools/call, and shaping for older and newest
// requests.
#include <gtest/gtest.h>

#include "support/mcp_harness.hpp"
#include "support/schema_check.hpp"

namespace wyn::test {
namespace {

constexpr const char* kNewest = "2026-07-28";
constexpr const char* kAgreed = "2025-06-18";

Json text_result(std::string text, bool is_error = false) {
  return {{"content", Json::array({Json{{"text", std::move(text)}, {"type", "text"}}})},
          {"isError", is_error}};
}

// Parameters of a request sent under the newest version.
Json mcp_meta() { return with_meta(kNewest); }

Json newest(Json result) {
  result["resultType"] = "complete";
  return result;
}

// A session initialized at 2025-06-18.
class Initialized : public ::testing::Test {
 protected:
  void SetUp() override {
    h.send(initialize_request(0, kAgreed));
    ASSERT_TRUE(h.answer());
    h.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // Sends each line, compares each answer and validates it against the
  // schema of the version in force.
  struct Exchange {
    std::string line;
    Json answer;
    const char* version;
    const char* definition = "";
  };
  void expect_answers(const std::vector<Exchange>& exchanges) {
    SchemaBatch schemas;
    for (const auto& e : exchanges) {
      SCOPED_TRACE(e.line);
      h.send(e.line);
      auto line = h.answer();
      EXPECT_EQ(parse(line), e.answer);
      if (line) schemas.add(e.version, *line, e.definition);
    }
    EXPECT_EQ(schemas.check(), "");
  }

  FakeHandler handler;
  Harness h{handler};
};

TEST_F(Initialized, EveryUnimplementedRequestKindIsMethodNotFoundWithItsName) {
  const char* methods[] = {"completion/complete",
                           "logging/setLevel",
                           "prompts/list",
                           "prompts/get",
                           "resources/list",
                           "resources/templates/list",
                           "resources/read",
                           "resources/subscribe",
                           "resources/unsubscribe",
                           "subscriptions/listen",
                           "tasks/get",
                           "tasks/update",
                           "tasks/cancel",
                           "skills/list",
                           "skills/get",
                           "resources/directory/read",
                           "sampling/createMessage",
                           "no/such/method"};
  std::vector<Exchange> exchanges;
  int id = 1;
  for (const char* m : methods) {
    exchanges.push_back({request(id, m, {{"name", "x"}}), error_answer(id, -32601, m), kAgreed});
    ++id;
  }
  // The newest rules change none of these.
  exchanges.push_back(
      {request(id, "prompts/list", mcp_meta()), error_answer(id, -32601, "prompts/list"), kNewest});
  expect_answers(exchanges);
}

TEST_F(Initialized, PingDiscoveryAndMetaChecksFollowTheVersionInForce) {
  auto info = handler.server_info();
  Json discovery = {
      {"_meta", {{"io.modelcontextprotocol/serverInfo", info["serverInfo"]}}},
      {"cacheScope", "public"},
      {"capabilities", info["capabilities"]},
      {"instructions", info["instructions"]},
      {"resultType", "complete"},
      {"supportedVersions", {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", kNewest}},
      {"ttlMs", 0}};
  const std::string both_missing =
      "request _meta is missing or has malformed required fields: "
      "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities";
  expect_answers({
      {request(1, "ping"), result_answer(1, Json::object()), kAgreed},
      {request(2, "ping", mcp_meta()), error_answer(2, -32601, "ping"), kNewest},
      // An older version named in _meta needs no capabilities after initialize.
      {request(3, "ping", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2025-03-26"}}}}),
       result_answer(3, Json::object()), "2025-03-26"},
      // Naming the newest version requires both keys.
      {request(4, "ping", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", kNewest}}}}),
       error_answer(4, -32602,
                    "request _meta is missing or has malformed required fields: "
                    "io.modelcontextprotocol/clientCapabilities"),
       kNewest},
      {request(5, "server/discover"), error_answer(5, -32602, both_missing), kAgreed},
      {request(6, "server/discover", mcp_meta()), result_answer(6, discovery), kNewest,
       "DiscoverResult"},
      // The discovery answer keeps its result type under older versions too.
      {request(7, "server/discover", with_meta("2025-03-26")), result_answer(7, discovery),
       "2025-03-26"},
      // A version outside the five is refused before anything else is looked at.
      {request(8, "ping", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2030-01-01"}}}}),
       error_answer(
           8, -32022, "Unsupported protocol version",
           Json{{"requested", "2030-01-01"},
                {"supported", {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", kNewest}}}),
       kAgreed},
      // A second initialize is answered and changes nothing.
      {initialize_request(9, "2024-11-05"),
       result_answer(9,
                     [&] {
                       auto r = info;
                       r["protocolVersion"] = "2024-11-05";
                       return r;
                     }()),
       "2024-11-05", "InitializeResult"},
      {request(10, "tools/list"),
       result_answer(10, {{"tools", *json::read(*handler.tools_json())}}), kAgreed},
  });
}

TEST_F(Initialized, ToolListIsSplicedAndCarriesHintsOnlyForNewestRequests) {
  const auto tools = *handler.tools_json();
  h.send(request(1, "tools/list", {{"cursor", "ignored"}}));
  auto older = h.answer();
  h.send(request(2, "tools/list", mcp_meta()));
  auto newest_line = h.answer();
  ASSERT_TRUE(older && newest_line);
  EXPECT_EQ(*older, R"({"id":1,"jsonrpc":"2.0","result":{"tools":)" + tools + "}}");
  EXPECT_EQ(
      *newest_line,
      R"({"id":2,"jsonrpc":"2.0","result":{"cacheScope":"public","resultType":"complete","tools":)" +
          tools + R"(,"ttlMs":0}})");
  SchemaBatch schemas;
  schemas.add(kAgreed, *older, "ListToolsResult");
  schemas.add(kNewest, *newest_line, "ListToolsResult");
  EXPECT_EQ(schemas.check(), "");
}

TEST_F(Initialized, ToolCallOutcomesAreShapedForTheVersionInForce) {
  struct Case {
    Json params;
    Json older;   // the answer's result or error member, 2025-06-18
    Json newest;  // the same under 2026-07-28
  };
  auto as_result = [](Json r) { return Json{{"result", r}}; };
  auto as_error = [](int code, std::string msg, std::optional<Json> data = std::nullopt) {
    Json e = {{"code", code}, {"message", std::move(msg)}};
    if (data) e["data"] = *data;
    return Json{{"error", e}};
  };
  const std::string argument_error = "failed to deserialize parameters: missing field `path`";
  const Case cases[] = {
      {{{"name", "echo"}, {"arguments", {{"a", 1}}}},
       as_result(text_result(R"({"a":1})")),
       as_result(newest(text_result(R"({"a":1})")))},
      {{{"name", "echo"}}, as_result(text_result("none")), as_result(newest(text_result("none")))},
      {{{"name", "echo"}, {"arguments", nullptr}},
       as_result(text_result("none")),
       as_result(newest(text_result("none")))},
      // Argument errors reach the client as isError results, never as errors.
      {{{"name", "bad_args"}},
       as_result(text_result(argument_error, true)),
       as_result(newest(text_result(argument_error, true)))},
      // Without the colon the message is not an argument error.
      {{{"name", "near_miss"}},
       as_error(-32602, "failed to deserialize parameters"),
       as_error(-32602, "failed to deserialize parameters")},
      {{{"name", "fails"}},
       as_error(-32603, "boom", Json{{"step", 3}}),
       as_error(-32603, "boom", Json{{"step", 3}})},
      {{{"name", "Echo"}}, as_error(-32602, "tool not found"), as_error(-32602, "tool not found")},
      // A result type the tool set itself goes for older versions.
      {{{"name", "typed"}},
       as_result(text_result("typed")),
       as_result(newest(text_result("typed")))},
      {{{"name", "throws"}},
       as_error(-32603, "request handling failed: tool blew up"),
       as_error(-32603, "request handling failed: tool blew up")},
      // Parameters that are no tools/call request.
      {{{"arguments", Json::object()}},
       as_error(-32600, "Invalid request"),
       as_error(-32600, "Invalid request")},
      {{{"name", 7}}, as_error(-32600, "Invalid request"), as_error(-32600, "Invalid request")},
      {{{"name", "echo"}, {"arguments", {1, 2}}},
       as_error(-32600, "Invalid request"),
       as_error(-32600, "Invalid request")},
  };
  std::vector<Exchange> exchanges;
  int id = 1;
  for (const auto& c : cases) {
    auto older = c.older;
    older["id"] = id;
    older["jsonrpc"] = "2.0";
    bool result = older.contains("result");
    exchanges.push_back(
        {request(id, "tools/call", c.params), older, kAgreed, result ? "CallToolResult" : ""});
    ++id;
    auto newest_answer = c.newest;
    newest_answer["id"] = id;
    newest_answer["jsonrpc"] = "2.0";
    auto params = c.params;
    params["_meta"] = mcp_meta()["_meta"];
    exchanges.push_back({request(id, "tools/call", params), newest_answer, kNewest,
                         result ? "CallToolResult" : ""});
    ++id;
  }
  expect_answers(exchanges);
}

// Which failures are isError results is the handler's choice: the layer
// answers an error as the error it is, whatever its message says.
TEST_F(Initialized, ToolErrorsReachTheClientAsErrorsWhateverTheirText) {
  const std::string argument_error = "failed to deserialize parameters: missing field `path`";
  Json params = {{"name", "args_as_error"}};
  Json newest_params = params;
  newest_params["_meta"] = mcp_meta()["_meta"];
  expect_answers({
      {request(1, "tools/call", params), error_answer(1, -32602, argument_error), kAgreed},
      {request(2, "tools/call", newest_params), error_answer(2, -32602, argument_error), kNewest},
  });
}

TEST_F(Initialized, LinesThatAreNoRequestsGetInvalidRequestOrNothing) {
  h.send("[]");
  EXPECT_EQ(parse(h.answer()), error_answer(nullptr, -32600, "Invalid request"));
  h.send(R"({"jsonrpc":"2.0","id":"abc","params":{}})");
  auto with_id = h.answer();
  EXPECT_EQ(parse(with_id), error_answer("abc", -32600, "Invalid request"));
  h.send(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
  EXPECT_EQ(parse(h.answer()), error_answer(nullptr, -32600, "Invalid request"));
  // Notifications and responses are never answered, nor is text that is not JSON.
  for (const char* silent :
       {R"({"jsonrpc":"2.0","method":"notifications/whatever"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})",
        R"({"jsonrpc":"2.0","id":5,"result":{}})", "{oops", "\xff\xfe"}) {
    h.send(silent);
  }
  // A request followed by a NUL and garbage is no JSON text either.
  h.send(request(2, "ping") + std::string(1, '\0') + "not JSON }}}");
  h.send(request(1, "ping"));
  EXPECT_EQ(parse(h.answer()), result_answer(1, Json::object()));
  EXPECT_EQ(h.answer(100ms), std::nullopt);
  ASSERT_TRUE(with_id);
  EXPECT_EQ(check_message(kAgreed, *with_id), "");
}

}  // namespace
}  // namespace wyn::test
