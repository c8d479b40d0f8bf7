// The session: which automation file an establishment writes and with what
// bytes, its log lines and waits, its failures, the lock that makes two tools
// share one establishment, and the liveness check that replaces a dead bridge.
#include "wyn/session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/session_harness.hpp"

namespace wyn {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Form every token made by make_session_token must have: exactly 32 lowercase hex digits.
const std::regex kTokenForm("[0-9a-f]{32}");

// Appended to the never-connected error; the tests compare that whole message, so any change here
// must be matched there.
const char* const kAdvice =
    ". The installed build must include the automation attach support — rebuild/reinstall the "
    "MSIX, or set WYN_MCP_DEV=1 to drive a dev build.";

// Reads the whole file in binary, so the exact bytes of an automation file can be compared, with
// no newline dropped.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The port announced by the establishing log line, or -1.
int logged_port(const std::string& log, std::size_t nth = 0) {
  // Built once; the capture group holds the port digits. The loop skips nth matches, so nth 1
  // gives the second establishing line, and -1 comes back when fewer than nth+1 lines exist.
  static const std::regex line(R"(\[wyn-mcp\] establishing session on port (\d+) via )");
  auto it = std::sregex_iterator(log.begin(), log.end(), line);
  for (std::size_t i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
  if (it == std::sregex_iterator()) return -1;
  return std::stoi((*it)[1]);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search restarts one character after each hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// {"automation":true,"token":"<32 hex>","ws_port":N} -> token, or "" when the
// bytes have any other form.
std::string token_of(const std::string& content, int port) {
  // regex_match must cover the whole content, so extra spaces, another key order or a newline give
  // ""; the port in the file must also equal the logged port, tying the file to that bridge.
  static const std::regex form(
      R"re(\{"automation":true,"token":"([0-9a-f]{32})","ws_port":(\d+)\})re");
  std::smatch m;
  if (!std::regex_match(content, m, form) || std::stoi(m[2]) != port) return "";
  return m[1];
}

// running says whether the app is reported running, file is the automation file the agent must see
// written, and via and how are the words in the two log lines.
struct ModeCase {
  const char* name;
  bool running;
  const char* file;
  const char* via;
  const char* how;
};

class EstablishTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(EstablishTest, WritesItsFileLogsBothLinesAndMakesTheCall) {
  const ModeCase& c = GetParam();
  SessionHarness h;
  h.app_running(c.running);
  h.open_starts_agent();
  // The script maps each method to its list of replies; here __wyn_get_plan answers {"pages":3}.
  h.agent.write_script(R"({"__wyn_get_plan":[{"value":{"pages":3}}]})");
  std::optional<test::ScriptedAgent> running_app;
  // In attach mode the agent is already present, so open must never run; in launch mode open
  // starts it, giving one open run.
  if (c.running) running_app.emplace(h.agent, h.shared);

  Session session(h.config());
  auto answer = h.run(session_call(session, "__wyn_get_plan", Json::parse(R"([1,{"b":2,"a":1}])")));

  ASSERT_TRUE(answer.ok()) << format_agent_error(answer.error());
  EXPECT_EQ(*answer, Json::parse(R"({"pages":3})"));
  const std::string log = h.log();
  const int port = logged_port(log);
  ASSERT_GT(port, 0) << log;
  // Comparing the whole log proves exactly two lines, both naming the same port.
  EXPECT_EQ(log, "[wyn-mcp] establishing session on port " + std::to_string(port) + " via " +
                     c.via + "\n[wyn-mcp] session established (port " + std::to_string(port) +
                     ", " + c.how + ")\n");

  auto records = h.agent.records();
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].file, c.file);
  // A non-empty token shows the file had the exact compact form and the port of this bridge.
  EXPECT_NE(token_of(records[0].content, port), "") << records[0].content;
  EXPECT_EQ(records[0].mode, 0600);
  // The file was recorded by the agent but nothing is left in the shared folder after
  // establishing.
  EXPECT_THAT(h.shared_files(), IsEmpty());
  // The hello came first, then the call with its arguments, keys sorted.
  EXPECT_THAT(
      h.agent.calls(),
      ElementsAre(R"({"args":[1,{"a":1,"b":2}],"id":1,"method":"__wyn_get_plan","type":"call"})"));
  EXPECT_THAT(h.open_runs(), SizeIs(c.running ? 0 : 1));
  EXPECT_TRUE(session.connection().has_value());
}

INSTANTIATE_TEST_SUITE_P(Modes, EstablishTest,
                         ::testing::Values(ModeCase{"Launch", false, "wyn_automation.json",
                                                    "LAUNCH", "launched"},
                                           ModeCase{"Attach", true, "wyn_automation_attach.json",
                                                    "ATTACH (WYN already running)", "attached"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NeverCase {
  const char* name;
  bool running;
  Duration attach_wait;
  Duration launch_wait;
  const char* mode;
};

class NeverConnectedTest : public ::testing::TestWithParam<NeverCase> {};

// Each mode waits its own limit: the other limit is longer than the bridge's
// accept limit, so using it would end with the bridge's "accept timed out".
TEST_P(NeverConnectedTest, EndsWithTheAdviceAndRemovesBothFiles) {
  const NeverCase& c = GetParam();
  SessionHarness h;
  h.app_running(c.running);
  // `open` succeeds but starts no agent.
  SessionConfig config = h.config();
  // The waits below are checked against this 2 s limit: the used wait, 300 ms, ends first, while
  // the unused 10 s would outlast it.
  config.connect_timeout = 2s;
  config.attach_wait = c.attach_wait;
  config.launch_wait = c.launch_wait;
  Session session(config);

  // The call fails before any method is sent, since no agent ever connects.
  auto answer = h.run(session_call(session, "ping", Json::array()));

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            AgentError::Other(std::string("WYN never connected its automation agent (") + c.mode +
                              "): WYN agent disconnected: WYN launched but its automation agent "
                              "never connected" +
                              kAdvice));
  // Both the launch and the attach file are gone after the failure.
  EXPECT_THAT(h.shared_files(), IsEmpty());
  EXPECT_FALSE(session.connection().has_value());
  EXPECT_EQ(count(h.log(), "[wyn-mcp] establishing session"), 1u);
  EXPECT_EQ(count(h.log(), "established"), 0u);
  // An attach that fails is not followed by a launch.
  EXPECT_THAT(h.open_runs(), SizeIs(c.running ? 0 : 1));
}

// Attach uses attach_wait 300 ms and ignores launch_wait 10 s; Launch is the reverse.
INSTANTIATE_TEST_SUITE_P(Modes, NeverConnectedTest,
                         ::testing::Values(NeverCase{"Attach", true, 300ms, 10s, "attach"},
                                           NeverCase{"Launch", false, 10s, 300ms, "launch"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The open failure's text is returned whole, with no advice appended, and the establishing line is
// still logged once before it.
TEST(SessionLaunch, FailedLaunchReturnsItsErrorAndRemovesBothFiles) {
  SessionHarness h;
  h.app_running(false);
  h.open_fails();
  // A leftover of an earlier attach goes too.
  std::ofstream(h.shared / "wyn_automation_attach.json") << "{}";
  Session session(h.config());

  auto answer = h.run(ensure_connection(session));

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            AgentError::Other("Installed Wynmere not found. Install it (wyn_setup with "
                              "install:true), set WYN_MCP_APP_PATH=/path/to/Wynmere.app, or set "
                              "WYN_MCP_DEV=1 for a dev launch."));
  EXPECT_THAT(h.shared_files(), IsEmpty());
  EXPECT_THAT(h.open_runs(), SizeIs(1));
  EXPECT_FALSE(session.connection().has_value());
  EXPECT_EQ(count(h.log(), " via LAUNCH\n"), 1u) << h.log();
  EXPECT_EQ(count(h.log(), "established"), 0u);
}

struct WriteFailCase {
  const char* name;
  bool running;
  const char* prefix;
};

class FlagWriteFailTest : public ::testing::TestWithParam<WriteFailCase> {};

TEST_P(FlagWriteFailTest, NamesTheFileKindAndLaunchesNothing) {
  const WriteFailCase& c = GetParam();
  SessionHarness h;
  h.app_running(c.running);
  h.open_starts_agent();
  SessionConfig config = h.config();
  // The folder does not exist, so writing the automation file fails with ENOENT, and open is never
  // run because the write comes first.
  config.shared_dir = h.shared / "missing";
  Session session(config);

  auto answer = h.run(ensure_connection(session));

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), AgentError::Other(std::string(c.prefix) + std::strerror(ENOENT)));
  EXPECT_THAT(h.open_runs(), IsEmpty());
  EXPECT_FALSE(session.connection().has_value());
  // The bridge had started and was announced before the write failed.
  EXPECT_EQ(count(h.log(), "[wyn-mcp] establishing session on port "), 1u) << h.log();
  EXPECT_EQ(count(h.log(), "established"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FlagWriteFailTest,
    ::testing::Values(WriteFailCase{"Attach", true, "attach flag write failed: "},
                      WriteFailCase{"Launch", false, "launch flag write failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Both calls start at once; one establishes while the other waits for the lock, so there is one
// establishing line, one open run and one written file.
TEST(SessionLock, TwoToolsAtOnceShareOneEstablishment) {
  SessionHarness h;
  h.app_running(false);
  h.open_starts_agent();
  h.agent.write_script(R"({"first":[{"value":1}],"second":[{"value":2}]})");
  Session session(h.config());

  std::optional<Result<Json, AgentError>> ra, rb;
  auto a = h.start(session_call(session, "first", Json::array()), ra);
  auto b = h.start(session_call(session, "second", Json::array()), rb);
  // Both futures are waited on before ra and rb are read, since start fills them only when each
  // call ends.
  a.get();
  b.get();

  ASSERT_TRUE(ra->ok()) << format_agent_error(ra->error());
  ASSERT_TRUE(rb->ok()) << format_agent_error(rb->error());
  EXPECT_EQ(**ra, 1);
  EXPECT_EQ(**rb, 2);
  EXPECT_EQ(count(h.log(), "[wyn-mcp] establishing session"), 1u) << h.log();
  EXPECT_EQ(count(h.log(), "[wyn-mcp] session established"), 1u) << h.log();
  EXPECT_THAT(h.open_runs(), SizeIs(1));
  EXPECT_THAT(h.agent.records(), SizeIs(1));
  // The tool that waited for the lock checked the new bridge with a ping.
  std::multiset<std::string> methods;
  for (auto& m : h.agent.call_methods()) methods.insert(m);
  // Three methods: each tool's call plus the single ping sent by the tool that found the bridge
  // already established.
  EXPECT_EQ(methods, (std::multiset<std::string>{"first", "ping", "second"}));
}

// After the agent exits, the next call finds the bridge dead and establishes again, giving two
// LAUNCH lines, two open runs and two written files.
TEST(SessionLiveness, QuitApplicationIsReplacedByANewBridgeAndToken) {
  SessionHarness h;
  h.app_running(false);
  h.open_starts_agent();
  h.agent.write_script(R"({"quit":[{"exit":true}]})");
  Session session(h.config());

  ASSERT_TRUE(h.run(session_call(session, "route", Json::array())).ok());
  // The agent goes away without answering, as an application that quits.
  EXPECT_FALSE(h.run(session_call(session, "quit", Json::array())).ok());
  auto again = h.run(session_call(session, "route", Json::array()));

  ASSERT_TRUE(again.ok()) << format_agent_error(again.error());
  const std::string log = h.log();
  const int first_port = logged_port(log, 0);
  const int second_port = logged_port(log, 1);
  ASSERT_GT(first_port, 0) << log;
  ASSERT_GT(second_port, 0) << log;
  EXPECT_EQ(count(log, " via LAUNCH"), 2u) << log;
  EXPECT_EQ(count(log, "launched)"), 2u) << log;
  // The new bridge may get the closed one's port back from the kernel; what
  // must differ is its token, and so the automation file written for it.
  auto records = h.agent.records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].file, "wyn_automation.json");
  EXPECT_EQ(records[1].file, "wyn_automation.json");
  EXPECT_NE(records[0].content, records[1].content);
  const std::string first_token = token_of(records[0].content, first_port);
  const std::string second_token = token_of(records[1].content, second_port);
  EXPECT_NE(first_token, "");
  EXPECT_NE(second_token, "");
  EXPECT_NE(first_token, second_token);
  EXPECT_THAT(h.open_runs(), SizeIs(2));
}

// With no connection, call_if_attached returns no outcome and starts nothing: no file, no open, no
// pgrep, no log line.
TEST(SessionCallIfAttached, EmptySessionStartsNothing) {
  SessionHarness h;
  h.app_running(true);
  h.open_starts_agent();
  Session session(h.config());

  auto outcome = h.run(call_if_attached(session, "__wyn_get_progress", Json::array()));

  EXPECT_FALSE(outcome.has_value());
  EXPECT_THAT(h.shared_files(), IsEmpty());
  EXPECT_THAT(h.open_runs(), IsEmpty());
  EXPECT_THAT(h.pgrep_runs(), IsEmpty());
  EXPECT_EQ(h.log(), "");
  EXPECT_FALSE(session.connection().has_value());
}

TEST(SessionCallIfAttached, CallsALiveBridgeAndNeverReconnectsADeadOne) {
  SessionHarness h;
  h.app_running(false);
  h.open_starts_agent();
  h.agent.write_script(R"({"__wyn_get_progress":[{"value":{"done":2}}],"quit":[{"exit":true}]})");
  Session session(h.config());
  ASSERT_TRUE(h.run(ensure_connection(session)).ok());

  auto live = h.run(call_if_attached(session, "__wyn_get_progress", Json::array()));
  ASSERT_TRUE(live.has_value());
  ASSERT_TRUE(live->ok()) << format_agent_error(live->error());
  EXPECT_EQ(**live, Json::parse(R"({"done":2})"));

  EXPECT_FALSE(h.run(session_call(session, "quit", Json::array())).ok());
  auto dead = h.run(call_if_attached(session, "__wyn_get_progress", Json::array()));
  EXPECT_FALSE(dead.has_value());
  EXPECT_FALSE(session.connection().has_value());
  EXPECT_THAT(h.open_runs(), SizeIs(1));
  EXPECT_EQ(count(h.log(), "[wyn-mcp] establishing session"), 1u);
  // The first call_if_attached pings before its call and the quit call pings too; after the agent
  // exits, call_if_attached returns no outcome, drops the connection and sends nothing.
  EXPECT_THAT(h.agent.call_methods(), ElementsAre("ping", "__wyn_get_progress", "ping", "quit"));
}

// With the app not running, attach_if_running returns no error and leaves no file, log line or
// connection.
TEST(SessionAttachIfRunning, NotRunningDoesNothing) {
  SessionHarness h;
  h.app_running(false);
  h.open_starts_agent();
  Session session(h.config());

  auto error = h.run(attach_if_running(session));

  EXPECT_FALSE(error.has_value());
  EXPECT_THAT(h.shared_files(), IsEmpty());
  EXPECT_THAT(h.open_runs(), IsEmpty());
  EXPECT_EQ(h.log(), "");
  EXPECT_FALSE(session.connection().has_value());
}

TEST(SessionAttachIfRunning, AttachesOnceAndThenKeepsTheLiveBridge) {
  SessionHarness h;
  h.app_running(true);
  test::ScriptedAgent app(h.agent, h.shared, "wyn_automation_attach.json");
  Session session(h.config());

  EXPECT_FALSE(h.run(attach_if_running(session)).has_value());
  ASSERT_TRUE(session.connection().has_value());
  // The second call finds the live bridge, pings it and keeps it, so the only recorded method is
  // that ping and one ATTACH line is logged.
  EXPECT_FALSE(h.run(attach_if_running(session)).has_value());

  EXPECT_EQ(count(h.log(), "via ATTACH (WYN already running)"), 1u) << h.log();
  EXPECT_EQ(count(h.log(), "attached)"), 1u) << h.log();
  EXPECT_THAT(h.agent.call_methods(), ElementsAre("ping"));
  EXPECT_THAT(h.open_runs(), IsEmpty());
}

TEST(SessionAttachIfRunning, ReturnsTheFailedAttach) {
  SessionHarness h;
  h.app_running(true);
  SessionConfig config = h.config();
  // No agent answers, so the attach gives up after 200 ms; rfind at position 0 checks that the
  // text starts with the prefix, and no launch follows.
  config.attach_wait = 200ms;
  Session session(config);

  auto error = h.run(attach_if_running(session));

  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), AgentError::Kind::Other);
  EXPECT_EQ(error->text().rfind("WYN never connected its automation agent (attach): ", 0), 0u)
      << error->text();
  EXPECT_THAT(h.open_runs(), IsEmpty());
}

TEST(SessionToken, IsThirtyTwoLowerCaseHexDigitsWithLeadingZeros) {
  struct Case {
    std::uint64_t first, second;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "00000000000000000000000000000000"},
      {1, 0xa, "0000000000000001000000000000000a"},
      {0xABCDEF, 0xFFFFFFFFFFFFFFFF, "0000000000abcdefffffffffffffffff"},
      {0x0123456789abcdef, 0xfedcba9876543210, "0123456789abcdeffedcba9876543210"},
  };
  // Each 64-bit half becomes 16 zero-padded lowercase hex digits, first half then second: {1, 0xa}
  // gives fifteen zeros, 1, fifteen zeros, a.
  for (const auto& c : cases) EXPECT_EQ(format_session_token(c.first, c.second), c.text);

  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto t = make_session_token();
    EXPECT_TRUE(std::regex_match(t, kTokenForm)) << t;
    seen.insert(t);
  }
  // 100 distinct, well-formed tokens from make_session_token.
  EXPECT_EQ(seen.size(), 100u);
}

class AutomationFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return tmp.path() / "wyn_automation.json"; }
  test::TempDir tmp;
};

TEST_F(AutomationFileTest, IsCompactSortedAndOwnerOnlyWhateverTheMask) {
  // Under umask 0277 a file created asking for 0600 would get 0400, so finding 0600 shows the mode
  // is set regardless of the mask; the old mask is restored before asserting.
  const mode_t old_mask = ::umask(0277);
  auto written = write_automation_file(file(), 49152, "0123456789abcdef0123456789abcdef");
  ::umask(old_mask);

  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, file());
  EXPECT_EQ(read_file(file()),
            R"({"automation":true,"token":"0123456789abcdef0123456789abcdef","ws_port":49152})");
  struct stat st {};
  ASSERT_EQ(::lstat(file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(tmp.path()))
    names.push_back(e.path().filename());
  EXPECT_THAT(names, ElementsAre("wyn_automation.json"));
}

TEST_F(AutomationFileTest, ReplacesAPlantedSymlinkInsteadOfWritingThroughIt) {
  const auto victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep me";
  const auto dangling = tmp.path() / "nowhere";
  // Both a link to an existing file and a dangling link are replaced by a regular file; the target
  // is neither changed nor created.
  for (const auto& target : {victim, dangling}) {
    std::filesystem::remove(file());
    std::filesystem::create_symlink(target, file());

    auto written = write_automation_file(file(), 1, "00000000000000000000000000000000");

    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_FALSE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(read_file(file()),
              R"({"automation":true,"token":"00000000000000000000000000000000","ws_port":1})");
  }
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dangling));
}

TEST_F(AutomationFileTest, TruncatesAnOlderFileAndReportsTheSystemError) {
  // 200 old bytes are fully replaced, leaving no tail, and a missing parent folder gives the bare
  // ENOENT text as the error.
  std::ofstream(file()) << std::string(200, 'x');
  ASSERT_TRUE(write_automation_file(file(), 65535, std::string(32, 'f')).ok());
  EXPECT_EQ(read_file(file()),
            R"({"automation":true,"token":")" + std::string(32, 'f') + R"(","ws_port":65535})");

  auto missing = write_automation_file(tmp.path() / "no" / "file.json", 1, std::string(32, '0'));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::strerror(ENOENT));
}

}  // namespace
}  // namespace wyn
