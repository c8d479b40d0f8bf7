// The settings the locator reads from the environment, and the version read
// from the installed bundle through the fake `defaults`.
#include <fstream>

#include <ostream>

#include <gtest/gtest.h>

#include "support/env_guard.hpp"
#include "support/fake_programs.hpp"
#include "wyn/installer.hpp"

namespace wyn {

// gtest finds this PrintTo through AppVersion's namespace and uses it to show a failing AppVersion
// as the text format_app_version gives.
void PrintTo(const AppVersion& v, std::ostream* os) { *os << format_app_version(v); }

namespace {

using test::Calls;
using test::EnvGuard;
using test::FakePrograms;
namespace fs = std::filesystem;

// One setting for WYN_MCP_DEV, where nullopt means the variable is unset, and whether
// dev_launch_enabled must then report the switch as on.
struct SwitchCase {
  std::optional<std::string> value;
  bool enabled;
};

// A set value goes through gtest's printer, which quotes it so that whitespace and odd bytes stay
// visible in test output; an unset value prints as "(unset)".
std::string shown(const std::optional<std::string>& v) {
  return v ? ::testing::PrintToString(*v) : "(unset)";
}

// Only the input value is printed, because the expected flag already appears in the failure
// message itself.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << shown(c.value); }

class DevSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(DevSwitch, ExactValuesOnly) {
  EnvGuard env;
  // The variable is set, or cleared for nullopt, before dev_launch_enabled reads it.
  env.assign("WYN_MCP_DEV", GetParam().value);
  EXPECT_EQ(dev_launch_enabled(), GetParam().enabled);
}

// Only "1" and "true", in any letter case, switch dev launch on. Surrounding whitespace, a
// trailing newline, other words such as "yes" or "on", "2", a leading zero, extra letters, the
// empty string, a lone \xFF byte and an unset variable all leave it off.
INSTANTIATE_TEST_SUITE_P(Cases, DevSwitch,
                         ::testing::Values(SwitchCase{"1", true}, SwitchCase{"true", true},
                                           SwitchCase{"TRUE", true}, SwitchCase{"True", true},
                                           SwitchCase{"tRuE", true}, SwitchCase{" 1", false},
                                           SwitchCase{"1 ", false}, SwitchCase{" true", false},
                                           SwitchCase{"true\n", false}, SwitchCase{"yes", false},
                                           SwitchCase{"on", false}, SwitchCase{"2", false},
                                           SwitchCase{"01", false}, SwitchCase{"truee", false},
                                           SwitchCase{"", false}, SwitchCase{"\xFF", false},
                                           SwitchCase{std::nullopt, false}));

// One setting for WYN_MCP_APP_PATH, with nullopt for unset, and the exact path installed_app_path
// must return for it.
struct AppPathCase {
  std::optional<std::string> value;
  std::string path;
};

void PrintTo(const AppPathCase& c, std::ostream* os) { *os << shown(c.value); }

class AppPath : public ::testing::TestWithParam<AppPathCase> {};

TEST_P(AppPath, TrimmedWhenUsable) {
  EnvGuard env;
  env.assign("WYN_MCP_APP_PATH", GetParam().value);
  EXPECT_EQ(installed_app_path(), GetParam().path);
}

// A usable value comes back with leading and trailing whitespace removed, including the multi-byte
// sequences around "/opt/W.app". An unset, empty or all-blank value falls back to
// /Applications/Wynmere.app, and so does a value holding a \xFF byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppPath,
    ::testing::Values(AppPathCase{std::nullopt, "/Applications/Wynmere.app"},
                      AppPathCase{"/Users/me/Wynmere.app", "/Users/me/Wynmere.app"},
                      AppPathCase{"  /Users/me/My Wyn.app \t\n", "/Users/me/My Wyn.app"},
                      AppPathCase{"\xE2\x80\x83/opt/W.app\xC2\xA0", "/opt/W.app"},
                      AppPathCase{"   ", "/Applications/Wynmere.app"},
                      AppPathCase{"", "/Applications/Wynmere.app"},
                      AppPathCase{"/opt/\xFF.app", "/Applications/Wynmere.app"}));

TEST(DefaultSourceRoot, IsTheParentOfTheSourceFolder) {
  // The fakes live in <sources>/tests/fakes.
  const fs::path sources = fs::path(WYN_TEST_FAKES_DIR).parent_path().parent_path();
  // Two parent_path calls on the fakes folder give <sources>, and the default root must be one
  // level above that. For example, fakes at /a/b/tests/fakes give sources /a/b and an expected
  // root of /a.
  EXPECT_EQ(default_source_root(), sources.parent_path().string());
}

// The app path is padded with spaces, so every test here also checks that it is trimmed before
// Contents/Info.plist is built. WYN_FAKE_VERSION is cleared, so a test sees only a version it sets
// itself.
class InstalledVersion : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the bundle name checks that the plist path still reaches defaults as a single
    // argument.
    bundle_ = fakes_.scratch() / "My Wyn.app";
    plist_ = bundle_ / "Contents" / "Info.plist";
    fakes_.env().set("WYN_MCP_APP_PATH", " " + bundle_.string() + " ");
    fakes_.env().unset("WYN_FAKE_VERSION");
  }
  // Only the file's existence matters here; the version comes from WYN_FAKE_VERSION, not from this
  // placeholder content.
  void make_plist() {
    fs::create_directories(plist_.parent_path());
    std::ofstream(plist_) << "<plist/>\n";
  }
  // The one defaults call every successful lookup must make: read, the plist path, then the
  // CFBundleShortVersionString key.
  Calls expected_call() const { return {{"read", plist_.string(), "CFBundleShortVersionString"}}; }

  FakePrograms fakes_;
  fs::path bundle_;
  fs::path plist_;
};

struct DefaultsCase {
  std::optional<std::string> printed;  // WYN_FAKE_VERSION; unset makes defaults fail
  // The text installed_version_text must return, normalised to four parts, or nullopt when no
  // version results.
  std::optional<std::string> text;
};

void PrintTo(const DefaultsCase& c, std::ostream* os) { *os << shown(c.printed); }

class InstalledVersionOutput : public InstalledVersion,
                               public ::testing::WithParamInterface<DefaultsCase> {};

TEST_P(InstalledVersionOutput, FirstLineOfDefaultsParsed) {
  make_plist();
  fakes_.env().assign("WYN_FAKE_VERSION", GetParam().printed);
  EXPECT_EQ(installed_version_text(), GetParam().text);
  EXPECT_EQ(fakes_.calls("defaults"), expected_call());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledVersionOutput,
    ::testing::Values(DefaultsCase{"1.4.2", "1.4.2.0"},  // printed with a final LF
                      DefaultsCase{"1.4.2\r", "1.4.2.0"}, DefaultsCase{"  3.0 ", "3.0.0.0"},
                      DefaultsCase{"2.1\nnot a version", "2.1.0.0"}, DefaultsCase{"", std::nullopt},
                      DefaultsCase{"1.4.2-beta", std::nullopt},
                      DefaultsCase{std::nullopt, std::nullopt}));

TEST_F(InstalledVersion, ReadAsAVersion) {
  make_plist();
  fakes_.env().set("WYN_FAKE_VERSION", "1.4.2");
  // read_installed_version turns the text into an AppVersion, so "1.4.2" becomes {1, 4, 2, 0}.
  EXPECT_EQ(read_installed_version(), (AppVersion{1, 4, 2, 0}));
}

// The plist is checked before defaults is run. Neither a missing file nor a directory at the plist
// path leads to a call, even with WYN_FAKE_VERSION set.
TEST_F(InstalledVersion, NoPlistMeansNoVersionAndNothingRun) {
  fakes_.env().set("WYN_FAKE_VERSION", "1.4.2");
  EXPECT_EQ(read_installed_version(), std::nullopt);
  fs::create_directories(plist_);  // a folder is not the property list either
  EXPECT_EQ(installed_version_text(), std::nullopt);
  EXPECT_TRUE(fakes_.calls("defaults").empty());
}

// The plist is checked through the link, so a symbolic link to a real file counts. A full
// four-part version passes through unchanged.
TEST_F(InstalledVersion, PlistThroughASymbolicLinkCounts) {
  const fs::path real = fakes_.scratch() / "real.plist";
  std::ofstream(real) << "<plist/>\n";
  fs::create_directories(plist_.parent_path());
  fs::create_symlink(real, plist_);
  fakes_.env().set("WYN_FAKE_VERSION", "5.6.7.8");
  EXPECT_EQ(installed_version_text(), "5.6.7.8");
  EXPECT_EQ(fakes_.calls("defaults"), expected_call());
}

// A link whose target does not exist counts as no plist, and defaults is never started.
TEST_F(InstalledVersion, DanglingLinkIsNoPlist) {
  fs::create_directories(plist_.parent_path());
  fs::create_symlink(fakes_.scratch() / "gone.plist", plist_);
  fakes_.env().set("WYN_FAKE_VERSION", "5.6.7.8");
  EXPECT_EQ(installed_version_text(), std::nullopt);
  EXPECT_TRUE(fakes_.calls("defaults").empty());
}

TEST_F(InstalledVersion, DefaultsMissingFromPathMeansNoVersion) {
  make_plist();
  // PATH names a folder that is never created, so defaults cannot start, and that failure gives
  // nullopt rather than an error.
  fakes_.env().set("PATH", (fakes_.scratch() / "empty-bin").string());
  EXPECT_EQ(read_installed_version(), std::nullopt);
}

}  // namespace
}  // namespace wyn
