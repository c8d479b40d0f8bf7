// The test helpers themselves: a validator that accepted everything or a
// process runner that lost output would make every protocol test vacuous.
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/schema_check.hpp"
#include "support/server_process.hpp"

namespace wyn::test {
namespace {

// Valid messages under three versions pass, and check() empties the batch (size 0). Then four
// invalid ones are added: missing caching hints, missing "jsonrpc", an initialize result without
// serverInfo, and non-JSON text. Each must be named in the report, by its id, its missing field,
// or its raw text.
TEST(SchemaBatch, AcceptsValidAndNamesEveryInvalidMessage) {
  SchemaBatch batch;
  batch.add("2024-11-05", R"({"jsonrpc":"2.0","id":1,"result":{}})");
  batch.add("2025-06-18", R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"x"}})");
  batch.add(
      "2026-07-28",
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[],"ttlMs":0,"cacheScope":"public","resultType":"complete"}})",
      "ListToolsResult");
  EXPECT_EQ(batch.check(), "");
  EXPECT_EQ(batch.size(), 0u);

  // Under 2026-07-28 a tool list needs its caching hints and result type.
  batch.add("2026-07-28", R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})", "ListToolsResult");
  // A response needs "jsonrpc".
  batch.add("2025-11-25", R"({"id":4,"result":{}})");
  // The initialize answer needs serverInfo.
  batch.add(
      "2025-03-26",
      R"({"jsonrpc":"2.0","id":5,"result":{"protocolVersion":"2025-03-26","capabilities":{}}})",
      "InitializeResult");
  batch.add("2025-03-26", "not json");
  auto report = batch.check();
  EXPECT_NE(report.find("\"id\":3"), std::string::npos) << report;
  EXPECT_NE(report.find("ttlMs"), std::string::npos) << report;
  EXPECT_NE(report.find("\"id\":4"), std::string::npos) << report;
  EXPECT_NE(report.find("serverInfo"), std::string::npos) << report;
  EXPECT_NE(report.find("not json"), std::string::npos) << report;
}

// Naming a definition that the version's schema lacks is a failure, not a pass; DiscoverResult
// here is checked against the oldest version.
TEST(SchemaBatch, UnknownDefinitionIsAFailure) {
  auto report =
      check_message("2024-11-05", R"({"jsonrpc":"2.0","id":1,"result":{}})", "DiscoverResult");
  EXPECT_NE(report.find("no definition DiscoverResult"), std::string::npos) << report;
}

// The shell answers one line, writes to stderr, then blocks on a second read. It stays alive until
// stdin closes, then exits with status 3.
TEST(ServerProcess, LinesInAndOutExitStatusAndStderr) {
  ServerProcess p({.binary = "/bin/sh",
                   .args = {"-c", "read a; echo \"got $a\"; echo oops >&2; read b; exit 3"},
                   .env = test_env("/tmp")});
  ASSERT_TRUE(p.started()) << p.start_error();
  // Before any line is sent, read_line times out with nullopt instead of blocking.
  EXPECT_EQ(p.read_line(100ms), std::nullopt);
  ASSERT_TRUE(p.send_line("one"));
  EXPECT_EQ(p.read_line(), "got one");
  EXPECT_TRUE(p.wait_stderr_contains("oops"));
  // The child is still blocked on its second read, so it has not exited.
  EXPECT_EQ(p.wait_exit(100ms), std::nullopt);
  p.close_stdin();
  auto status = p.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{true, 3, 0}));
  EXPECT_EQ(p.stderr_text(), "oops\n");
  // Once the child has exited, its stdout yields no more lines.
  EXPECT_EQ(p.read_line(100ms), std::nullopt);
}

// The child's environment must be exactly test_env's entries plus any sanitizer ones. The shell
// adds PWD, SHLVL and _, so those are skipped.
TEST(ServerProcess, EnvironmentIsExactlyTheGivenOneAndDestructionKills) {
  auto env = test_env("/tmp/x", {"WYN_MCP_DEV=1", "TMPDIR=/tmp/y"});
  std::vector<std::string> expected = {
      "HOME=/tmp/x",
      "PATH=" + std::string(WYN_TEST_FAKES_DIR) + "/bin:/usr/local/bin:/usr/bin:/bin",
      "TMPDIR=/tmp/y", "WYN_MCP_DEV=1"};
  // A sanitizer run's options reach every child as well.
  for (auto& e : sanitizer_env()) expected.push_back(e);
  std::sort(expected.begin(), expected.end());
  pid_t pid = 0;
  {
    ServerProcess p({.binary = "/bin/sh", .args = {"-c", "env | sort; sleep 60"}, .env = env});
    ASSERT_TRUE(p.started()) << p.start_error();
    pid = p.pid();
    std::vector<std::string> seen;
    // Stops after as many lines as expected; the child then sleeps, and the loop must not wait for
    // more.
    while (auto line = p.read_line(2s)) {
      if (line->rfind("PWD=", 0) == 0 || line->rfind("SHLVL=", 0) == 0 || line->rfind("_=", 0) == 0)
        continue;
      seen.push_back(*line);
      if (seen.size() == expected.size()) break;
    }
    EXPECT_EQ(seen, expected);
  }
  // Signal 0 sends nothing and only checks the pid; failure means the destructor killed the child.
  EXPECT_NE(::kill(pid, 0), 0) << "the child outlived its owner";
}

TEST(ServerProcess, DestructionKillsWhatTheChildStarted) {
  // A grandchild that outlived the destruction would hold the output pipes
  // open and keep the destructor waiting for their end.
  auto p = std::make_unique<ServerProcess>(ProcessOptions{
      .binary = "/bin/sh", .args = {"-c", "sleep 600 & echo $!; wait"}, .env = test_env("/tmp")});
  ASSERT_TRUE(p->started()) << p->start_error();
  auto line = p->read_line(10s);
  ASSERT_TRUE(line);
  // The shell prints `$!`, the pid of the background sleep.
  const pid_t grandchild = std::stoi(*line);
  // Destruction runs on another thread so a hang can be timed out. On timeout the grandchild is
  // killed by hand, so the reset finishes and wait() returns.
  auto destroyed = std::async(std::launch::async, [&] { p.reset(); });
  if (destroyed.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the grandchild " << grandchild << " outlived its owner";
    ::kill(grandchild, SIGKILL);
  }
  destroyed.wait();
}

TEST(ServerProcess, TheChildStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
  // What a test run from a background job (SIGINT ignored) or under nohup
  // (SIGHUP ignored) has, and a blocked mask besides.
  struct sigaction ignore {
  }, old_int{}, old_hup{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGHUP, &ignore, &old_hup);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  // A fake program records the signals it was started with.
  TempDir logs;
  std::optional<ExitStatus> status;
  {
    // Constructed while the parent ignores SIGINT and SIGHUP and blocks SIGTERM. Both are restored
    // right after construction, so nothing later in the test runs with them.
    ServerProcess p({.binary = (FakePrograms::bin_dir() / "pgrep").string(),
                     .args = {},
                     .env = test_env("/tmp", {"WYN_FAKE_LOG_DIR=" + logs.path().string()})});
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    ASSERT_TRUE(p.started()) << p.start_error();
    status = p.wait_exit(10s);
  }
  ASSERT_TRUE(status);
  // The fake pgrep logs one record per start, and it was started once.
  const auto procs = read_procs(logs.path(), "pgrep");
  ASSERT_EQ(procs.size(), 1u);
  // A "-" means the fake found no /proc entry to read its signal masks from.
  if (procs[0].blocked == "-") GTEST_SKIP() << "no /proc to read a child's signals from";
  // Only standard signals are checked, in both the blocked and the ignored mask.
  EXPECT_EQ(standard_signals_in(procs[0].blocked), std::vector<int>{}) << procs[0].blocked;
  EXPECT_EQ(standard_signals_in(procs[0].ignored), std::vector<int>{}) << procs[0].ignored;
}

TEST(ServerProcess, MissingBinaryIsReported) {
  // A path that does not exist: started() is false, and start_error names the path.
  ServerProcess p(ProcessOptions{.binary = "/nonexistent/wyn-mcp", .args = {}, .env = {}});
  EXPECT_FALSE(p.started());
  EXPECT_NE(p.start_error().find("/nonexistent/wyn-mcp"), std::string::npos);
}

}  // namespace
}  // namespace wyn::test
