/*
 * The tests run real child programs (sh, printf, cat) through the process helpers and check what
 * each one returns. run_tool hands back both captured streams on success, and on failure an
 * AgentError made from the program name and its first non-blank stderr line. run_captured reports
 * the exit code, or no code when a signal ended the child. run_passthrough sends child output to
 * our stderr and waits for the child. start_detached starts a program in a given folder and the
 * child is later reaped. Tests that swap or capture this process's standard streams restore them
 * before asserting.
 */
#include "wyn/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <ostream>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/std_capture.hpp"

namespace wyn {
namespace {

using test::eventually;
using test::StdCapture;
using test::TempDir;
namespace fs = std::filesystem;

// Expected messages are built from the generic category's text for an errno, so they match
// whatever wording the platform uses for ENOENT or EACCES.
std::string sys_error(int err) { return std::generic_category().message(err); }

// Only the first line is returned, without its newline, which is enough for the one-line pid and
// cwd files: "1234\n" gives "1234".
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// stdout ends without a newline and comes back as "out\nmore", so captured output is returned byte
// for byte and not trimmed; err keeps its final "\n".
TEST(RunTool, SuccessReturnsBothStreams) {
  auto r = run_tool("sh", {"-c", "printf 'out\\nmore'; printf 'err\\n' >&2"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "out\nmore");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_TRUE(r->status.success());
}

// The empty last argument still prints "[]", so empty strings reach the child as real arguments
// and are not dropped.
TEST(RunTool, ArgumentsReachTheChildUnchanged) {
  // No shell sits between us and the program: quotes, globs and $ stay.
  auto r = run_tool("printf", {"[%s]", "a b", "*", "$HOME", "'q'", ""});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "[a b][*][$HOME]['q'][]");
}

// name labels the instance in output and test names, script is passed to sh -c, and message is the
// whole expected error text.
struct FailureCase {
  const char* name;
  const char* script;
  const char* message;
};

// Lets gtest print only the case name in failure output instead of a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunToolFailure : public ::testing::TestWithParam<FailureCase> {};

// The message is "<program> failed: " followed by the first stderr line that is not blank, kept
// with its own spaces, or "unknown error" when there is none; stdout never supplies it.
TEST_P(RunToolFailure, MessageIsFirstNonBlankStderrLine) {
  auto r = run_tool("sh", {"-c", GetParam().script});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other(GetParam().message));
}

// Worked case: blank_lines_then_text writes "", "   ", "  disk full  " and "later"; the first two
// lines are blank, so the message is "sh failed:   disk full  " with its spaces kept. The other
// cases show that a CR before LF is dropped, a last line without LF still counts, an invalid byte
// becomes the replacement character, and death by signal still uses stderr.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunToolFailure,
    ::testing::Values(
        FailureCase{"blank_lines_then_text",
                    "printf '\\n   \\n  disk full  \\nlater\\n' >&2; exit 3",
                    "sh failed:   disk full  "},
        FailureCase{"empty_stderr", "exit 1", "sh failed: unknown error"},
        FailureCase{"only_blank_lines", "printf ' \\n\\t\\n\\r\\n' >&2; exit 1",
                    "sh failed: unknown error"},
        FailureCase{"crlf_lines", "printf '\\r\\nfirst\\r\\nsecond\\r\\n' >&2; exit 1",
                    "sh failed: first"},
        FailureCase{"last_piece_without_lf", "printf '\\n\\nlast' >&2; exit 1", "sh failed: last"},
        FailureCase{"invalid_utf8_replaced", "printf 'bad \\377 byte\\n' >&2; exit 1",
                    "sh failed: bad \xEF\xBF\xBD byte"},
        FailureCase{"unicode_space_line_skipped", "printf '\\342\\200\\203\\n real\\n' >&2; exit 1",
                    "sh failed:  real"},
        FailureCase{"stdout_is_not_the_message", "echo on-stdout; exit 2",
                    "sh failed: unknown error"},
        FailureCase{"killed_by_signal", "printf 'dying\\n' >&2; kill -KILL $$", "sh failed: dying"},
        FailureCase{"killed_silently", "kill -TERM $$", "sh failed: unknown error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that cannot be started gives "<program> failed to start: " plus the system text,
// unlike the "failed:" form used for a program that ran and failed.
TEST(RunTool, ProgramThatCannotStart) {
  TempDir dir;
  const fs::path not_executable = dir.path() / "tool";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  ::chmod(not_executable.c_str(), 0644);

  auto missing = run_tool("wyn-no-such-program", {"x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            AgentError::Other("wyn-no-such-program failed to start: " + sys_error(ENOENT)));

  auto denied = run_tool(not_executable.string(), {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(),
            AgentError::Other(not_executable.string() + " failed to start: " + sys_error(EACCES)));
}

// Here the error is the bare system text, with no program name, and a child killed by a signal has
// no exit code at all.
TEST(RunCaptured, ReportsHowTheChildEnded) {
  auto exited = run_captured("sh", {"-c", "exit 7"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->status.code, 7);
  EXPECT_FALSE(exited->status.success());

  auto killed = run_captured("sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.code, std::nullopt);
  EXPECT_FALSE(killed->status.success());

  auto missing = run_captured("wyn-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), sys_error(ENOENT));
}

TEST(RunTool, LargeOutputOnBothStreamsDoesNotStall) {
  // Far more than a pipe holds, stderr first: reading one stream to its end
  // before the other would never finish.
  auto r = run_tool("sh", {"-c",
                           "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                           "head -c 2000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(r) << r.error().text();
  // Exact sizes show that no bytes were lost on either stream.
  EXPECT_EQ(r->err.size(), 3000000u);
  EXPECT_EQ(r->out.size(), 2000000u);
  EXPECT_EQ(r->err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(r->out.find_first_not_of('o'), std::string::npos);
}

TEST(RunTool, ChildReadsTheNullDeviceNotOurStdin) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ours\n", 5), 5);
  ::close(fds[1]);
  // The real stdin is kept in saved and put back before any ASSERT can leave the test early; had
  // cat read the pipe, out would be "ours\n".
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);

  auto r = run_tool("cat", {});

  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out, "");
}

// Neither the succeeding nor the failing child writes to our stdout or stderr, while the
// successful run's output still arrives in ok->out.
TEST(RunTool, NothingReachesOurStreams) {
  StdCapture cap;
  auto ok = run_tool("sh", {"-c", "echo ok-out; echo ok-err >&2"});
  auto failed = run_tool("sh", {"-c", "echo bad-out; echo bad-err >&2; exit 1"});
  const auto [out, err] = cap.finish();
  ASSERT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(ok->out, "ok-out\n");
}

// The child's stdout lands on our stderr as well, so our stdout stays empty; the 0.2 s sleep
// before printing shows the call returns only after the child ends, with its code 4.
TEST(RunPassthrough, ChildOutputGoesToOurStderrAndIsWaitedFor) {
  StdCapture cap;
  auto r = run_passthrough("sh", {"-c", "sleep 0.2; echo to-out; echo to-err >&2; exit 4"});
  const auto [out, err] = cap.finish();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 4);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "to-out\nto-err\n");

  auto missing = run_passthrough("wyn-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), sys_error(ENOENT));
}

TEST(StartDetached, RunsInTheFolderAndIsReapedWhenItEnds) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  const fs::path cwd_file = dir.path() / "cwd";
  // Each file is written to a .tmp name and moved into place, so the polling below never sees a
  // partly written file; pwd -P resolves links, hence the canonical path compared.
  auto r = start_detached(
      "sh", {"-c", "pwd -P > cwd.tmp && mv cwd.tmp cwd; echo $$ > pid.tmp && mv pid.tmp pid"},
      dir.path().string());
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }));
  EXPECT_EQ(read_file(cwd_file), fs::canonical(dir.path()).string());

  // A zombie still answers kill(pid, 0); only a reaped child is gone.
  const pid_t pid = static_cast<pid_t>(std::stol(read_file(pid_file)));
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }))
      << "child " << pid << " was not reaped";
}

// A missing folder, an empty folder string and a missing program all yield the same bare ENOENT
// text.
TEST(StartDetached, FailsWhenTheFolderOrProgramIsMissing) {
  TempDir dir;
  auto no_folder = start_detached("sh", {"-c", "true"}, (dir.path() / "missing").string());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), sys_error(ENOENT));

  auto empty_folder = start_detached("sh", {"-c", "true"}, "");
  ASSERT_FALSE(empty_folder);
  EXPECT_EQ(empty_folder.error(), sys_error(ENOENT));

  auto no_program = start_detached("wyn-no-such-program", {}, dir.path().string());
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(), sys_error(ENOENT));
}

}  // namespace
}  // namespace wyn
