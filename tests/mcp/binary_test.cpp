// The built server through pipes, as an MCP host runs it: start and stop
// lines, exit statuses, framing on real standard input, and what the
// process holds after start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/mcp_harness.hpp"
#include "support/schema_check.hpp"
#include "support/server_process.hpp"
#include "support/time_limits.hpp"

namespace wyn::test {
namespace {

namespace fs = std::filesystem;

// The line the server writes to standard error on start; every stderr check below begins with it.
const std::string kStartLine = "[wyn-mcp] starting (stdio transport)\n";
// The protocol version most tests propose in initialize; the server's answer must echo it back.
constexpr const char* kAgreed = "2025-06-18";

// Gives each test its own scratch directory, named by process id and test name so concurrent runs
// do not collide, and removes it with all its contents afterwards.
class Binary : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = fs::temp_directory_path() /
          ("wyn-mcp-binary-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  // Runs the built server binary with the given arguments and an environment that test_env derives
  // from the scratch directory.
  ProcessOptions options(std::vector<std::string> args = {}) {
    return ProcessOptions{WYN_MCP_BINARY, std::move(args), test_env(tmp)};
  }

  fs::path tmp;
};

TEST_F(Binary, NormalRunAnswersEachRequestAndEndsWithTheStopLine) {
  // Arguments, if any, change nothing.
  const std::vector<std::vector<std::string>> arg_lists = {{}, {"--help", "serve", "--stdio"}};
  // Answers from both runs are gathered and validated against the protocol schema in one check at
  // the end; an empty string from check means every answer conformed.
  SchemaBatch schemas;
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    ServerProcess p(options(args));
    ASSERT_TRUE(p.started()) << p.start_error();
    // The initialize answer must carry the server name, the version and the agreed protocol
    // version. The initialized notification gets no answer, so the next line read is the
    // tools/list answer with id 2.
    ASSERT_TRUE(p.send_line(initialize_request(1, kAgreed)));
    auto init = p.read_line();
    ASSERT_TRUE(init);
    EXPECT_EQ(parse(init)["result"]["serverInfo"],
              (Json{{"name", "wyn-mcp"}, {"version", "0.1.0"}}));
    EXPECT_EQ(parse(init)["result"]["protocolVersion"], kAgreed);
    schemas.add(kAgreed, *init, "InitializeResult");
    ASSERT_TRUE(p.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    ASSERT_TRUE(p.send_line(request(2, "tools/list")));
    auto list = p.read_line();
    ASSERT_TRUE(list);
    EXPECT_EQ(parse(list)["id"], 2);
    schemas.add(kAgreed, *list, "ListToolsResult");
    // Closing stdin is end of input. The server must then exit with status 0, leave nothing more
    // on stdout, and write the stop line right after the start line.
    p.close_stdin();
    auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, 0, 0})) << describe(*status);
    EXPECT_EQ(p.rest_of_stdout(), "");
    EXPECT_EQ(p.stderr_text(), kStartLine + kStopLine);
  }
  EXPECT_EQ(schemas.check(), "");
}

TEST_F(Binary, FailedHandshakeIsReportedWithStatusOneAndNoStopLine) {
  struct Case {
    std::vector<std::string> lines;
    std::string report;
  };
  // Closing stdin with no line, or after lines that are empty or not JSON, gives the same
  // "connection closed" report because no initialize request arrived. A notification sent in its
  // place is named in the report.
  const Case cases[] = {
      {{}, "Error: connection closed: initialize request\n"},
      {{"", "not json"}, "Error: connection closed: initialize request\n"},
      {{R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       "Error: expected an initialize request, but received the notification notifications/initialized\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    ServerProcess p(options());
    ASSERT_TRUE(p.started()) << p.start_error();
    for (const auto& line : c.lines) ASSERT_TRUE(p.send_line(line));
    p.close_stdin();
    auto status = p.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (ExitStatus{true, 1, 0})) << describe(*status);
    EXPECT_EQ(p.stderr_text(), kStartLine + c.report);
    EXPECT_EQ(p.rest_of_stdout(), "");
  }
}

TEST_F(Binary, ClosedStdoutFailsTheHandshakeInsteadOfKillingTheProcess) {
  // The reader of the server's stdout is gone before the first answer, so
  // writing it fails with a broken pipe; the shell reports the exit status.
  ServerProcess p(
      ProcessOptions{"/bin/sh",
                     {"-c", R"({ "$0"; echo "status $?" >&2; } | true)", WYN_MCP_BINARY},
                     test_env(tmp)});
  ASSERT_TRUE(p.started()) << p.start_error();
  // The pause gives true time to exit and close the pipe's read end before the server has an
  // answer to write.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(p.send_line(request(1, "ping")));
  auto status = p.wait_exit();
  ASSERT_TRUE(status);
  auto err = p.stderr_text();
  // The failed write is reported with a cause holding the system's text for EPIPE, followed by
  // exit status 1.
  EXPECT_EQ(err, kStartLine +
                     "Error: failed to send an answer during the handshake\n\nCaused by:\n    " +
                     std::strerror(EPIPE) + "\nstatus 1\n");
}

TEST_F(Binary, FramingOnStandardInput) {
  ServerProcess p(options());
  ASSERT_TRUE(p.started()) << p.start_error();
  // A byte-order mark and CRLF around the initialize request.
  ASSERT_TRUE(p.send_raw("\xEF\xBB\xBF" + initialize_request(1, kAgreed) + "\r\n"));
  EXPECT_EQ(parse(p.read_line())["id"], 1);
  // One byte too long: dropped without an answer.
  const std::string head = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  // padded swaps in the id and fills with 'p' so that h + padding + tail + "\n" is total_with_lf
  // bytes; for a total of 16 MiB the content is 16 MiB minus 1 byte.
  auto padded = [&](int id, std::size_t total_with_lf) {
    auto h = head;
    h.replace(h.find("\"id\":2"), 6, "\"id\":" + std::to_string(id));
    return h + std::string(total_with_lf - 1 - h.size() - tail.size(), 'p') + tail;
  };
  // 16 MiB counting the line feed is the most a line may hold. Id 2 is one byte over and gets no
  // answer, while id 3 fits exactly.
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  ASSERT_TRUE(p.send_line(padded(2, kLimit + 1)));
  ASSERT_TRUE(p.send_line(padded(3, kLimit)));
  // Blank and CR-only lines are skipped, and "not json" gets nothing. "[1]" is JSON but no
  // request, so it draws the -32600 answer with a null id.
  ASSERT_TRUE(p.send_raw("\n\r\n   \nnot json\n"));
  ASSERT_TRUE(p.send_line("[1]"));
  ASSERT_TRUE(p.send_line(request(4, "ping")));
  std::vector<Json> answers;
  // Exactly three answers are due, for ids 3, 4 and null, in any order; the scaled wait allows for
  // the 16 MiB lines.
  for (int i = 0; i < 3; ++i) answers.push_back(parse(p.read_line(scaled(30s))));
  std::vector<Json> ids;
  for (const auto& a : answers) ids.push_back(a["id"]);
  // The -32600 answer is written at once; the two pings as they finish.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), Json(3)), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), Json(4)), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), Json(nullptr)), 1);
  p.close_stdin();
  auto status = p.wait_exit(scaled(30s));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0}));
  EXPECT_EQ(p.rest_of_stdout(), "");
}

TEST_F(Binary, AStdinLineWithANulIsNoJsonWhateverPrecedesIt) {
  ServerProcess p(options());
  ASSERT_TRUE(p.started()) << p.start_error();
  const std::string nul(1, '\0');
  // The NUL turns the whole line into something that is not JSON even though a complete request
  // precedes it. Id "n" is never answered, even before initialize.
  ASSERT_TRUE(p.send_raw(R"({"jsonrpc":"2.0","id":"n","method":"ping"})" + nul + "not JSON }}}\n"));
  ASSERT_TRUE(p.send_line(initialize_request(1, kAgreed)));
  EXPECT_EQ(parse(p.read_line())["id"], 1);
  // The ping with id 2 is followed by a NUL and dropped, so the next line read is the answer to id
  // 3.
  ASSERT_TRUE(p.send_raw(request(2, "ping") + nul + "\n" + request(3, "ping") + "\n"));
  EXPECT_EQ(parse(p.read_line()), result_answer(3, Json::object()));
  p.close_stdin();
  auto status = p.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0}));
  EXPECT_EQ(p.rest_of_stdout(), "");
}

TEST_F(Binary, ToolErrorsAndCancellationsThroughTheBinary) {
  ServerProcess p(options());
  ASSERT_TRUE(p.started()) << p.start_error();
  // A different version is agreed here, and the schema checks below validate against it.
  ASSERT_TRUE(p.send_line(initialize_request(1, "2025-11-25")));
  ASSERT_TRUE(p.read_line());
  // A cancellation for a request that is not in flight changes nothing.
  ASSERT_TRUE(p.send_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":77}})"));
  // Tool names must match exactly; an unknown one is a -32602 error with the text "tool not
  // found".
  ASSERT_TRUE(p.send_line(request(2, "tools/call", {{"name", "WYN_STATUS"}})));
  auto unknown = p.read_line();
  EXPECT_EQ(parse(unknown), (Json{{"error", {{"code", -32602}, {"message", "tool not found"}}},
                                  {"id", 2},
                                  {"jsonrpc", "2.0"}}));
  ASSERT_TRUE(p.send_line(request(3, "prompts/list")));
  auto prompts = p.read_line();
  // An unimplemented method is -32601, with the method name as its message.
  EXPECT_EQ(parse(prompts)["error"], (Json{{"code", -32601}, {"message", "prompts/list"}}));
  // Checked after the comparisons above so that those still report even when a line is missing.
  ASSERT_TRUE(unknown && prompts);
  SchemaBatch schemas;
  schemas.add("2025-11-25", *unknown);
  schemas.add("2025-11-25", *prompts);
  EXPECT_EQ(schemas.check(), "");
}

TEST_F(Binary, NothingOfTheApplicationBridgeRunsAfterStartUp) {
  // The server's open descriptors and threads are read through /proc, so the test is skipped where
  // /proc is absent.
  if (!fs::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc";
  ServerProcess p(options());
  ASSERT_TRUE(p.started()) << p.start_error();
  ASSERT_TRUE(p.send_line(initialize_request(1, kAgreed)));
  ASSERT_TRUE(p.read_line());
  ASSERT_TRUE(p.send_line(request(2, "tools/list")));
  ASSERT_TRUE(p.read_line());
  std::vector<std::string> sockets;
  // Every descriptor whose link target starts with "socket:" is a socket; after the handshake and
  // tools/list there must be none.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:", 0) == 0) sockets.push_back(target);
  }
  EXPECT_TRUE(sockets.empty()) << sockets.size() << " sockets open";
  std::vector<std::string> bridge_threads;
  unsigned threads = 0;
  // Each entry under task is one thread, and its comm file holds the thread's name, none of which
  // may contain "wyn-ws".
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
    ++threads;
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.find("wyn-ws") != std::string::npos) bridge_threads.push_back(name);
  }
  EXPECT_TRUE(bridge_threads.empty());
  // Serving has a worker per core besides the main (reading) and writer threads.
  EXPECT_GE(threads, std::max(1u, std::thread::hardware_concurrency()) + 2);
}

}  // namespace
}  // namespace wyn::test
