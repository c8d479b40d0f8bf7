// The CI scripts refuse a selection that would run nothing, and on macOS
// (a `uname` that says Darwin) each stage that needs Debian's toolchain says
// so on one line and counts as skipped, while the set-up names what Homebrew
// lacks. Every case stops before anything is built or installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/server_process.hpp"

namespace wyn::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSkipped = 77;

void write_program(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

struct Case {
  const char* name;
  bool macos;
  std::string script;  // under scripts/
  std::vector<std::string> args;
  std::vector<std::string> env;
  int code;
  std::string err;  // all of standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Scripts : public ::testing::TestWithParam<Case> {};

TEST_P(Scripts, StopAtOnceWithTheirReason) {
  const Case& c = GetParam();
  TempDir fakes;
  // What macOS has and Debian lacks, and no nproc.
  write_program(fakes.path() / "uname", "echo Darwin\n");
  write_program(fakes.path() / "sysctl", "echo 2\n");
  write_program(fakes.path() / "brew",
                "[ \"$1 $2\" = 'list --versions' ] || exit 2\n"
                "case \" $WYN_FAKE_BREW_MISSING \" in *\" $3 \"*) exit 1 ;; esac\n"
                "echo \"$3 1.0\"\n");
  write_program(fakes.path() / "nproc", "exit 127\n");
  const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
  std::vector<std::string> env = {
      "PATH=" + (c.macos ? fakes.path().string() + ":" : std::string()) + system_path,
      "HOME=" + fakes.path().string()};
  env.insert(env.end(), c.env.begin(), c.env.end());
  std::vector<std::string> args = {std::string(WYN_TEST_SCRIPTS_DIR) + "/" + c.script};
  args.insert(args.end(), c.args.begin(), c.args.end());

  ServerProcess p({.binary = "/bin/bash", .args = args, .env = env});
  ASSERT_TRUE(p.started()) << p.start_error();
  p.close_stdin();
  auto status = p.wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << p.stderr_text();
  EXPECT_EQ(*status, (ExitStatus{true, c.code, 0})) << describe(*status);
  EXPECT_EQ(p.stderr_text(), c.err);
}

const Case kCases[] = {
    {"UnknownStage", false, "test", {}, {"WYN_STAGES=asan tsna"}, 2,
     "scripts/test: there is no stage \"tsna\" (WYN_STAGES); the stages are: asan fuzz libcxx "
     "tsan\n"},
    {"UnknownStageOnMacOS", true, "test", {}, {"WYN_STAGES=fuzz asan,tsan"}, 2,
     "scripts/test: there is no stage \"asan,tsan\" (WYN_STAGES); the stages are: asan fuzz "
     "libcxx tsan\n"},
    {"FuzzSkippedOnMacOS", true, "stages/fuzz", {}, {}, kSkipped,
     "fuzz: skipped on macOS: the fuzz targets are built with Debian's clang 19 and its "
     "libFuzzer\n"},
    {"LibcxxSkippedOnMacOS", true, "stages/libcxx", {}, {}, kSkipped,
     "libcxx: skipped on macOS, where scripts/test builds with Apple clang and libc++\n"},
    {"SetupWithEveryFormulaOnMacOS", true, "setup", {"server"}, {}, 0, ""},
    {"SetupNamesWhatHomebrewLacks", true, "setup", {"test"},
     {"WYN_FAKE_BREW_MISSING=boost googletest"}, 1,
     "Install with Homebrew: brew install boost googletest\n"},
    {"FuzzSetupRefusedOnMacOS", true, "setup", {"fuzz"}, {}, 1,
     "The fuzz targets are built with Debian's clang 19; run them on Debian 12.\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Scripts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace wyn::test
