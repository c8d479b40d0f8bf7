// Launching the application through the fake `open` and `pnpm`, and the
// running check through the fake `pgrep`.
#include <fstream>
#include <system_error>

#include <ostream>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/std_capture.hpp"
#include "wyn/installer.hpp"

namespace wyn {
namespace {

using test::Calls;
using test::FakePrograms;
using test::StdCapture;
namespace fs = std::filesystem;

// The exact error for an open that exits unsuccessfully; it names the three ways of getting a
// launchable app.
const std::string kNotFound =
    "Installed Wynmere not found. Install it (wyn_setup with install:true), set "
    "WYN_MCP_APP_PATH=/path/to/Wynmere.app, or set WYN_MCP_DEV=1 for a dev launch.";

// Builds the system message for an errno value, the text launch_app puts after a failed start;
// ENOENT stands for a program that cannot be found.
std::string sys_error(int err) { return std::generic_category().message(err); }

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every setting and fake control variable is cleared, so each test starts from a non-dev
    // launch by bundle id with open succeeding, then sets only what it needs.
    for (const char* name :
         {"WYN_MCP_DEV", "WYN_MCP_APP_PATH", "WYN_MCP_WYN_SRC", "WYN_FAKE_SAY",
          "WYN_FAKE_OPEN_EXIT", "WYN_FAKE_OPEN_AGENT", "WYN_FAKE_RUNNING", "WYN_FAKE_PNPM_GATE"})
      fakes_.env().unset(name);
  }
  // A PATH on which no program at all can be found.
  void empty_path() {
    // The folder is created, so PATH names a real directory that simply holds no programs.
    fs::create_directories(fakes_.scratch() / "empty-bin");
    fakes_.env().set("PATH", (fakes_.scratch() / "empty-bin").string());
  }

  FakePrograms fakes_;
};

// The name becomes the test's suffix, app_path and dev are the two settings with nullopt for
// unset, and args are the exact arguments open must receive.
struct OpenCase {
  const char* name;
  std::optional<std::string> app_path;
  std::optional<std::string> dev;
  std::vector<std::string> args;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class LaunchOpen : public Launch, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(LaunchOpen, RunsOpenWithTheBundle) {
  fakes_.env().assign("WYN_MCP_APP_PATH", GetParam().app_path);
  fakes_.env().assign("WYN_MCP_DEV", GetParam().dev);
  auto r = launch_app();
  ASSERT_TRUE(r) << r.error().text();
  // open is waited for: its record is there as soon as the launch returns.
  EXPECT_EQ(fakes_.calls("open"), Calls{GetParam().args});
  // A non-dev launch must not start pnpm at all.
  EXPECT_TRUE(fakes_.calls("pnpm").empty());
}

// With no usable path, open gets -b and the bundle id; a usable path is trimmed and passed with
// -a. A blank path or one with invalid UTF-8 falls back to -b, and a dev value that is not exact
// keeps the normal open launch.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchOpen,
    ::testing::Values(
        OpenCase{"bundle_id_without_path", std::nullopt, std::nullopt, {"-b", "com.wyn.ai"}},
        OpenCase{"given_path", "/Apps/Wynmere.app", std::nullopt, {"-a", "/Apps/Wynmere.app"}},
        OpenCase{
            "path_trimmed", "  /Apps/My Wyn.app\t\n", std::nullopt, {"-a", "/Apps/My Wyn.app"}},
        OpenCase{"only_spaces", "   ", std::nullopt, {"-b", "com.wyn.ai"}},
        OpenCase{"invalid_utf8_path", "/Apps/\xFF.app", std::nullopt, {"-b", "com.wyn.ai"}},
        OpenCase{"dev_switch_not_exact", "/Apps/W.app", " 1", {"-a", "/Apps/W.app"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A non-zero exit from open is reported as the not-installed message, not as a launch failure, and
// open was still called once with the bundle id.
TEST_F(Launch, OpenFailingMeansNotInstalled) {
  fakes_.env().set("WYN_FAKE_OPEN_EXIT", "1");
  auto r = launch_app();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other(kNotFound));
  EXPECT_EQ(fakes_.calls("open"), (Calls{{"-b", "com.wyn.ai"}}));
}

// When open cannot start at all, the error is "launch failed: " plus the ENOENT message, which is
// distinct from the not-installed case.
TEST_F(Launch, OpenMissing) {
  empty_path();
  auto r = launch_app();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("launch failed: " + sys_error(ENOENT)));
}

TEST_F(Launch, OpenOutputGoesToOurStderr) {
  fakes_.env().set("WYN_FAKE_SAY", "from-open");
  StdCapture cap;
  auto r = launch_app();
  const auto [out, err] = cap.finish();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out, "");
  // Both lines the fake prints arrive on stderr while stdout stays empty, so open's output never
  // reaches this process's stdout.
  EXPECT_EQ(err, "from-open\nfrom-open\n");
}

// Dev is switched on with mixed case "tRuE" while an app path is also set; dev wins, so pnpm runs
// and open is never called.
TEST_F(Launch, DevLaunchRunsPnpmInTheSourceFolderWithoutWaiting) {
  const fs::path src = fakes_.scratch() / "wyn src";
  const fs::path gate = fakes_.scratch() / "gate";
  fs::create_directories(src);
  fakes_.env().set("WYN_MCP_DEV", "tRuE");
  fakes_.env().set("WYN_MCP_APP_PATH", "/Apps/Wynmere.app");
  fakes_.env().set("WYN_MCP_WYN_SRC", src.string());
  fakes_.env().set("WYN_FAKE_PNPM_GATE", gate.string());
  fakes_.env().set("WYN_FAKE_SAY", "from-pnpm");

  StdCapture cap;
  auto r = launch_app();
  // pnpm is held at its gate: a launch that waited for it would not be back
  // before the gate opens (the fake gives up after 10 s and records itself).
  const bool recorded_before_gate = !fakes_.calls("pnpm").empty();
  // Writing the gate file releases the fake pnpm, and wait_for_calls then waits for its record.
  std::ofstream(gate).put('x');
  const bool finished = fakes_.wait_for_calls("pnpm", 1);
  const auto [out, err] = cap.finish();

  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(recorded_before_gate);
  ASSERT_TRUE(finished);
  EXPECT_EQ(fakes_.calls("pnpm"), (Calls{{"tauri", "dev"}}));
  // The child's working folder is the canonical form of the source folder, whose name contains a
  // space.
  EXPECT_EQ(fakes_.procs("pnpm").at(0).cwd, fs::canonical(src).string());
  EXPECT_TRUE(fakes_.calls("open").empty());
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "from-pnpm\nfrom-pnpm\n");
}

// With WYN_MCP_WYN_SRC unset, pnpm runs in default_source_root, and both sides are canonicalised
// before they are compared.
TEST_F(Launch, DevLaunchDefaultsToTheSourceRoot) {
  fakes_.env().set("WYN_MCP_DEV", "1");
  auto r = launch_app();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(fakes_.wait_for_calls("pnpm", 1));
  EXPECT_EQ(fakes_.procs("pnpm").at(0).cwd, fs::canonical(default_source_root()).string());
}

// A source folder holding invalid UTF-8 is treated like an unset one, so pnpm runs in the default
// root.
TEST_F(Launch, DevLaunchSourceFolderNotValidUtf8CountsAsUnset) {
  fakes_.env().set("WYN_MCP_DEV", "1");
  fakes_.env().set("WYN_MCP_WYN_SRC", "/tmp/\xFF");
  auto r = launch_app();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(fakes_.wait_for_calls("pnpm", 1));
  EXPECT_EQ(fakes_.procs("pnpm").at(0).cwd, fs::canonical(default_source_root()).string());
}

// All three launches run before any check, so each result is kept. Each error puts the folder in
// parentheses before the ENOENT message.
TEST_F(Launch, DevLaunchStartFailures) {
  fakes_.env().set("WYN_MCP_DEV", "1");
  const std::string missing = (fakes_.scratch() / "missing").string();
  const std::string present = fakes_.scratch().string();

  // An empty folder is used as it is, not replaced by the source root.
  fakes_.env().set("WYN_MCP_WYN_SRC", "");
  auto empty = launch_app();
  fakes_.env().set("WYN_MCP_WYN_SRC", missing);
  auto absent = launch_app();
  fakes_.env().set("WYN_MCP_WYN_SRC", present);
  // PATH is emptied only before the third launch, which has an existing folder, so that failure is
  // pnpm itself not being found; pnpm is never recorded.
  empty_path();
  auto no_pnpm = launch_app();

  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), AgentError::Other("dev launch failed (): " + sys_error(ENOENT)));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(),
            AgentError::Other("dev launch failed (" + missing + "): " + sys_error(ENOENT)));
  ASSERT_FALSE(no_pnpm);
  EXPECT_EQ(no_pnpm.error(),
            AgentError::Other("dev launch failed (" + present + "): " + sys_error(ENOENT)));
  EXPECT_TRUE(fakes_.calls("pnpm").empty());
}

struct RunningCase {
  const char* name;
  // Controls the fake pgrep: unset makes it exit 1 with no match, "1" gives a match with output,
  // and "quiet" succeeds while printing nothing.
  std::optional<std::string> fake_running;
  bool running;
};

void PrintTo(const RunningCase& c, std::ostream* os) { *os << c.name; }

class AppRunning : public Launch, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(AppRunning, TrueOnlyForSuccessWithOutput) {
  fakes_.env().assign("WYN_FAKE_RUNNING", GetParam().fake_running);
  EXPECT_EQ(is_app_running(), GetParam().running);
  // pgrep is run once as pgrep -x wyn, and the app counts as running only when pgrep succeeds and
  // prints something.
  EXPECT_EQ(fakes_.calls("pgrep"), (Calls{{"-x", "wyn"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppRunning,
                         ::testing::Values(RunningCase{"match", "1", true},
                                           RunningCase{"no_match_exit_1", std::nullopt, false},
                                           RunningCase{"success_without_output", "quiet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pgrep that cannot be started makes is_app_running false rather than producing an error.
TEST_F(Launch, NotRunningWhenPgrepCannotStart) {
  empty_path();
  EXPECT_FALSE(is_app_running());
}

}  // namespace
}  // namespace wyn
