// The handshake: what is answered before initialize, how the version is
// agreed, how a client without initialize starts the service, and how the
// handshake fails.
#include <gtest/gtest.h>

#include "mcp/protocol.hpp"
#include "support/mcp_harness.hpp"
#include "support/schema_check.hpp"

namespace wyn::test {
namespace {

// The newest version in the supported list; requests here send it in _meta, yet an initialize
// naming it falls back, so initialize never agrees it.
constexpr const char* kNewest = "2026-07-28";
// Every supported version in ascending text order, the list that discovery reports and that an
// unsupported-version error returns under "supported".
const Json kFiveVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
// The answer when _meta lacks both keys, whether _meta is absent or is not an object; when only
// one key is missing or malformed, the message names just that key.
const std::string kBothKeysMissing =
    "request _meta is missing or has malformed required fields: "
    "io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities";

// Builds the expected server/discover result from the handler's own initialize info: serverInfo
// moves under a namespaced _meta key, capabilities and instructions are copied, and the caching
// hints are fixed at a public scope with a ttl of 0.
Json discovery_result(const FakeHandler& handler) {
  auto info = handler.server_info();
  return {{"_meta", {{"io.modelcontextprotocol/serverInfo", info["serverInfo"]}}},
          {"cacheScope", "public"},
          {"capabilities", info["capabilities"]},
          {"instructions", info["instructions"]},
          {"resultType", "complete"},
          {"supportedVersions", kFiveVersions},
          {"ttlMs", 0}};
}

// Each case is a fresh session. Initialize with a version that has a handshake agrees that
// version. Anything else agrees the fourth listed version: the newest (which has none), an unknown
// later or earlier date, "latest", or an empty string.
TEST(Negotiation, AgreesTheClientsVersionWhenItHasAHandshakeElseTheNewestThatDoes) {
  struct Case {
    const char* requested;
    const char* agreed;
  };
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
      {"2024-01-01", "2025-11-25"}, {"latest", "2025-11-25"},     {"", "2025-11-25"},
  };
  FakeHandler handler;
  SchemaBatch schemas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    // A new Harness per case, so each initialize is the first line of its own session.
    Harness h(handler);
    h.send(initialize_request(1, c.requested));
    auto line = h.answer();
    ASSERT_TRUE(line);
    auto expected_result = handler.server_info();
    // The expected answer is the handler's server info plus protocolVersion, so the check holds
    // whatever fields the handler fills.
    expected_result["protocolVersion"] = c.agreed;
    EXPECT_EQ(parse(line), result_answer(1, expected_result));
    // Checked against the agreed version's schema, not the requested one's, because the answer is
    // shaped for the agreed version; check() returns "" only if every added message passed.
    schemas.add(c.agreed, *line, "InitializeResult");
    // The handshake is over: the service answers the next request.
    h.send(request(2, "ping"));
    // An empty result for ping proves the session left the handshake after initialize.
    EXPECT_EQ(parse(h.answer()), result_answer(2, Json::object()));
  }
  EXPECT_EQ(schemas.check(), "");
}

// One session before initialize: each line and what it gets; the handshake
// survives all of them and initialize still completes it.
TEST(Handshake, AnswersBeforeInitializeAndKeepsWaiting) {
  FakeHandler handler;
  struct Case {
    std::string line;
    std::optional<Json> answer;  // nullopt: no answer at all
    const char* schema_version;
    const char* definition;
  };
  Json discover_params = with_meta(kNewest);
  // These cases run in order on one session. Ping is answered under the fourth version. Tools/list
  // needs _meta with a string version and object capabilities, and -32602 names each bad key.
  // Server/discover is answered, and an unknown version gets -32022 with both lists. Non-object
  // lines get -32600 with a null id, and malformed objects get -32600 with their id. Lines that
  // are not JSON, including one with a NUL byte before its tail, get nothing.
  const Case cases[] = {
      {request(1, "ping"), result_answer(1, Json::object()), "2025-11-25", ""},
      {request(2, "tools/list"), error_answer(2, -32602, kBothKeysMissing), kNewest, ""},
      {request(3, "tools/list",
               {{"_meta", {{"io.modelcontextprotocol/protocolVersion", kNewest}}}}),
       error_answer(3, -32602,
                    "request _meta is missing or has malformed required fields: "
                    "io.modelcontextprotocol/clientCapabilities"),
       kNewest, ""},
      {request(4, "tools/list",
               {{"_meta",
                 {{"io.modelcontextprotocol/protocolVersion", 20260728},
                  {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}}),
       error_answer(4, -32602,
                    "request _meta is missing or has malformed required fields: "
                    "io.modelcontextprotocol/protocolVersion"),
       kNewest, ""},
      {request(5, "tools/list",
               {{"_meta",
                 {{"io.modelcontextprotocol/protocolVersion", kNewest},
                  {"io.modelcontextprotocol/clientCapabilities", "all"}}}}),
       error_answer(5, -32602,
                    "request _meta is missing or has malformed required fields: "
                    "io.modelcontextprotocol/clientCapabilities"),
       kNewest, ""},
      {request(6, "tools/list", {{"_meta", "x"}}), error_answer(6, -32602, kBothKeysMissing),
       kNewest, ""},
      {request(7, "server/discover", with_meta(kNewest)),
       result_answer(7, discovery_result(handler)), kNewest, "DiscoverResult"},
      {request(8, "tools/list", with_meta("2099-01-01")),
       error_answer(8, -32022, "Unsupported protocol version",
                    Json{{"requested", "2099-01-01"}, {"supported", kFiveVersions}}),
       kNewest, "UnsupportedProtocolVersionError"},
      {"[1,2]", error_answer(nullptr, -32600, "Invalid request"), "", ""},
      {"42", error_answer(nullptr, -32600, "Invalid request"), "", ""},
      {R"({"jsonrpc":"2.0","id":9})", error_answer(9, -32600, "Invalid request"), kNewest, ""},
      {R"({"jsonrpc":"1.0","id":10,"method":"ping"})", error_answer(10, -32600, "Invalid request"),
       kNewest, ""},
      {R"({"jsonrpc":"2.0","id":11,"method":"ping","params":[1]})",
       error_answer(11, -32600, "Invalid request"), kNewest, ""},
      {R"({"jsonrpc":"2.0","id":12,"method":"initialize","params":{}})",
       error_answer(12, -32600, "Invalid request"), kNewest, ""},
      {"not json at all", std::nullopt, "", ""},
      {R"({"jsonrpc":"2.0","id":13,"method":"ping")", std::nullopt, "", ""},
      {R"({"jsonrpc":"2.0","id":"n","method":"ping"})" + std::string(1, '\0') + "not JSON }}}",
       std::nullopt, "", ""},
  };
  // One Harness serves every case, so each line must leave the handshake waiting for the next
  // line.
  Harness h(handler);
  SchemaBatch schemas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    h.send(c.line);
    if (!c.answer) {
      // A 150ms silence counts as no answer; an answer arriving late could be read by the next
      // case's answer() and make that case fail.
      EXPECT_EQ(h.answer(150ms), std::nullopt);
      continue;
    }
    auto line = h.answer();
    EXPECT_EQ(parse(line), *c.answer);
    // An id of null is not a valid RequestId in the published schemas, so
    // answers to lines without a readable id are compared only.
    if (line && *c.schema_version) schemas.add(c.schema_version, *line, c.definition);
  }
  // After every rejected or odd line, initialize still agrees the version it names. This shows
  // none of those lines ended or changed the handshake.
  h.send(initialize_request(20, "2025-06-18"));
  auto init = parse(h.answer());
  EXPECT_EQ(init["id"], 20);
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  // Closing input lets finish() return the end state: handshake_done records that initialize
  // completed the handshake, and an empty error means serving ended normally.
  h.close_input();
  auto end = h.finish();
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->handshake_done);
  EXPECT_FALSE(end->error);
  EXPECT_EQ(schemas.check(), "");
}

// A client that sends _meta instead of initialize: its first such request
// starts the service and every request must carry complete _meta.
TEST(Handshake, RequestWithMetaStartsTheServiceWithoutInitialize) {
  FakeHandler handler;
  Harness h(handler);
  // A complete _meta on an ordinary request stands in for initialize: the request is served and
  // the service starts.
  h.send(request(1, "tools/list", with_meta(kNewest)));
  auto first = h.answer();
  ASSERT_TRUE(first);
  // Compared as raw text, not parsed JSON, so the key order and the exact text of the handler's
  // tools JSON are pinned too.
  EXPECT_EQ(
      *first,
      std::string(
          R"({"id":1,"jsonrpc":"2.0","result":{"cacheScope":"public","resultType":"complete","tools":)") +
          *handler.tools_json() + R"(,"ttlMs":0}})");
  struct Case {
    std::string line;
    Json answer;
    const char* version;
  };
  // Ping under _meta is refused with -32601 whatever version _meta names. Tools/list and
  // tools/call results follow the named version: the tools/call answers differ only in resultType.
  const Case cases[] = {
      // No negotiated version: _meta is required every time.
      {request(2, "tools/list"), error_answer(2, -32602, kBothKeysMissing), kNewest},
      {request(3, "ping", with_meta(kNewest)), error_answer(3, -32601, "ping"), kNewest},
      // A complete _meta puts ping under the newest rules whatever it names...
      {request(4, "ping", with_meta("2025-06-18")), error_answer(4, -32601, "ping"), "2025-06-18"},
      // ...but results are shaped for the version it names.
      {request(5, "tools/list", with_meta("2025-06-18")),
       result_answer(5, {{"tools", *json::read(*handler.tools_json())}}), "2025-06-18"},
      {request(6, "tools/call", with_meta("2025-03-26", {{"name", "echo"}})),
       result_answer(6, {{"content", {{{"text", "none"}, {"type", "text"}}}}, {"isError", false}}),
       "2025-03-26"},
      {request(7, "tools/call", with_meta(kNewest, {{"name", "echo"}})),
       result_answer(7, {{"content", {{{"text", "none"}, {"type", "text"}}}},
                         {"isError", false},
                         {"resultType", "complete"}}),
       kNewest},
  };
  SchemaBatch schemas;
  // The first answer carries the caching hints, so it must be a valid ListToolsResult of the
  // newest version.
  schemas.add(kNewest, *first, "ListToolsResult");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    h.send(c.line);
    auto line = h.answer();
    EXPECT_EQ(parse(line), c.answer);
    // Each answer is checked against the version its own request named, matching the shape that
    // version gives the result.
    if (line) schemas.add(c.version, *line);
  }
  EXPECT_EQ(schemas.check(), "");
}

// Each case is a fresh session whose input ends after its lines. If input ends while the handshake
// still waits, after only a ping or after blank and garbage lines, the error is "connection
// closed". A notification or a response arriving first fails at once, and the error names what
// came. `answers` counts lines written before the end: one for the ping, none otherwise.
TEST(Handshake, FailsWhenInputEndsOrAnythingButARequestComesFirst) {
  struct Case {
    std::vector<std::string> lines;
    std::string error;
    int answers;
  };
  const Case cases[] = {
      {{}, "connection closed: initialize request", 0},
      {{request(1, "ping")}, "connection closed: initialize request", 1},
      {{"", "garbage"}, "connection closed: initialize request", 0},
      {{R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       "expected an initialize request, but received the notification notifications/initialized",
       0},
      {{request(1, "ping"), R"({"jsonrpc":"2.0","id":1,"result":{}})"},
       "expected an initialize request, but received a response",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeHandler handler;
    Harness h(handler);
    for (const auto& line : c.lines) h.send(line);
    h.close_input();
    auto end = h.finish();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->handshake_done);
    ASSERT_TRUE(end->error);
    EXPECT_EQ(end->error->text, c.error);
    // These failures carry no causes, unlike the write failure in the next test.
    EXPECT_TRUE(end->error->causes.empty());
    EXPECT_EQ(h.answers(50ms).size(), static_cast<std::size_t>(c.answers));
  }
}

TEST(Handshake, FailsWhenAnAnswerCannotBeWritten) {
  FakeHandler handler;
  Harness h(handler);
  // From here on, every write fails, so the ping's answer cannot be written. The handshake then
  // ends with an error whose single cause is the sink's message.
  h.output().fail_writes("Broken pipe");
  h.send(request(1, "ping"));
  auto end = h.finish();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->handshake_done);
  ASSERT_TRUE(end->error);
  EXPECT_EQ(end->error->text, "failed to send an answer during the handshake");
  EXPECT_EQ(end->error->causes, std::vector<std::string>{"Broken pipe"});
}

// Support is exact string equality: a trailing space or an unpadded month is not supported.
TEST(Versions, NegotiationAndSupportAreTextComparisons) {
  EXPECT_TRUE(mcp::is_supported_version("2025-06-18"));
  EXPECT_FALSE(mcp::is_supported_version("2025-06-18 "));
  EXPECT_FALSE(mcp::is_supported_version("2025-6-18"));
  // "2026-07-28x" sorts after the newest, so it too gets the fallback.
  EXPECT_EQ(mcp::negotiate_version("2026-07-28x"), "2025-11-25");
  // A version that has a handshake is negotiated to itself.
  EXPECT_EQ(mcp::negotiate_version("2024-11-05"), "2024-11-05");
}

}  // namespace
}  // namespace wyn::test
