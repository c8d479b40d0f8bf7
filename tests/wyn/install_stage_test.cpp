// The install stage against the fake curl, hdiutil, spctl, ditto, pgrep and
// defaults: which package it picks, what it runs, what it leaves on disk and
// what it answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <system_error>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "wyn/installer.hpp"

namespace wyn {
namespace {

using test::Calls;
using test::FakePrograms;
namespace fs = std::filesystem;

// The release address the stage asks; kReleaseCheck is the one curl argument list of that ask, so
// a test that asks twice repeats kReleaseCheck[0].
const std::string kReleaseAddress = "https://wynmere.app/api/latest?platform=macos";
const Calls kReleaseCheck = {{"-sSL", "--fail", kReleaseAddress}};

// The platform's own message for an errno value, so expected texts follow whatever wording the C
// library gives, as for ENOENT.
std::string sys_error(int err) { return std::generic_category().message(err); }

// Missing parent folders are made first, so fixtures can be written at any depth; binary mode
// keeps the content byte for byte, and empty content makes an empty file.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Reads the whole file; a file that does not exist reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An application bundle whose Info.plist the fake defaults reads the version
// from; no version: a bundle without Info.plist.
void make_bundle(const fs::path& bundle, const std::optional<std::string>& version) {
  // The executable entry is written even without a version, so a versionless bundle is still a
  // folder with content.
  fs::create_directories(bundle / "Contents" / "MacOS");
  write_file(bundle / "Contents" / "MacOS" / "wyn", "binary");
  if (!version) return;
  write_file(bundle / "Contents" / "Info.plist",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
             "  <key>CFBundleShortVersionString</key>\n  <string>" +
                 *version + "</string>\n</dict>\n</plist>\n");
}

// Sets both access and modification times to sec seconds plus nsec nanoseconds;
// AT_SYMLINK_NOFOLLOW changes a link's own time rather than its target's, which the link test
// relies on.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Names in directory iteration order, which the filesystem decides; tests use it to learn the
// order the stage will see, never to sort.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  return names;
}

// Each test gets its own FakePrograms scratch area; the folders below all live inside it, and the
// environment is set so that the stage and the fakes work only there.
class InstallStage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every variable that steers a fake is cleared, so nothing set outside the test changes how
    // the fakes answer.
    for (const char* name :
         {"WYN_FAKE_RUNNING", "WYN_FAKE_VERSION", "WYN_FAKE_CURL_RELEASE",
          "WYN_FAKE_CURL_CHECK_EXIT", "WYN_FAKE_CURL_DOWNLOAD", "WYN_FAKE_CURL_DOWNLOAD_EXIT",
          "WYN_FAKE_CURL_DOWNLOAD_SIGNAL", "WYN_FAKE_HDIUTIL_IMAGE", "WYN_FAKE_HDIUTIL_ATTACH_EXIT",
          "WYN_FAKE_DITTO_EXIT", "WYN_FAKE_SPCTL_REJECT"})
      fakes_.env().unset(name);
    // Not created: the stage makes it with all its ancestors.
    fakes_.env().set("TMPDIR", tmp_.string());
    // The install target is target_, which is not created here; a test that needs an installed app
    // must make_bundle(target_, ...) itself.
    fakes_.env().set("WYN_MCP_APP_PATH", target_.string());
    fakes_.env().set("WYN_FAKE_VERSION_FROM_PLIST", "1");
  }

  // Undoes what make_target_unremovable did, so the scratch area can be deleted; a chattr that
  // fails is ignored through the redirect and the unchecked result.
  void TearDown() override {
    for (const auto& p : immutable_)
      std::system(("chattr -i '" + p.string() + "' 2>/dev/null").c_str());
    for (const auto& p : read_only_)
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
  }

  fs::path root() const { return fakes_.scratch(); }
  // The stage is called in this process, so the mount folder it uses is named after this process's
  // pid.
  fs::path mount() const { return tmp_ / ("wyn-mcp-dmg-" + std::to_string(::getpid())); }
  // Where release packages and their .part files are written.
  fs::path downloads() const { return tmp_ / "wyn-mcp"; }

  // A disk image fixture: the fake hdiutil puts its content at the mount
  // folder on attach.
  void image_with_bundle(const std::string& version) {
    // The image holds the bundle with the given version and an extra Applications entry that is no
    // bundle; the fake hdiutil copies this folder to the mount folder on attach.
    make_bundle(root() / "image" / "Wynmere.app", version);
    write_file(root() / "image" / "Applications", "");
    fakes_.env().set("WYN_FAKE_HDIUTIL_IMAGE", (root() / "image").string());
  }

  // The package's bytes do not matter: what the attach shows comes from WYN_FAKE_HDIUTIL_IMAGE,
  // not from this file.
  fs::path package(const std::string& name) {
    write_file(root() / "pkgs" / name, "dmg bytes");
    return root() / "pkgs" / name;
  }

  // The fake curl answers the release check with this file's content.
  void release_answer(const std::string& json) {
    write_file(root() / "release.json", json);
    fakes_.env().set("WYN_FAKE_CURL_RELEASE", (root() / "release.json").string());
  }

  // The fake curl writes this content when asked to download.
  void downloadable(const std::string& content = "downloaded dmg") {
    write_file(root() / "served.dmg", content);
    fakes_.env().set("WYN_FAKE_CURL_DOWNLOAD", (root() / "served.dmg").string());
  }

  // The exact hdiutil arguments of an attach; attach_and_detach adds the quiet detach of the same
  // folder, so a test expecting only attach_of shows that no detach ran.
  Calls attach_of(const fs::path& pkg) const {
    return {{"attach", "-nobrowse", "-readonly", "-noverify", "-mountpoint", mount().string(),
             pkg.string()}};
  }
  Calls attach_and_detach(const fs::path& pkg) const {
    Calls c = attach_of(pkg);
    c.push_back({"detach", "-quiet", mount().string()});
    return c;
  }

  // Something inside the target that the stage cannot remove.
  bool make_target_unremovable() {
    // Without root, taking write permission off the MacOS folder keeps its wyn entry from being
    // deleted; root ignores permissions, so chattr +i is tried instead, and where that fails the
    // function returns false and the test skips.
    const fs::path pin = target_ / "Contents" / "MacOS" / "wyn";
    if (::geteuid() != 0) {
      fs::permissions(pin.parent_path(),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
      // Recorded so TearDown gives the permission back.
      read_only_.push_back(pin.parent_path());
      return true;
    }
    if (std::system(("chattr +i '" + pin.string() + "' 2>/dev/null").c_str()) != 0) return false;
    immutable_.push_back(pin);
    return true;
  }

  FakePrograms fakes_;
  // tmp_ and target_ are built from fakes_.scratch(), so fakes_ must stay declared above them:
  // members are initialised in declaration order.
  fs::path tmp_ = fakes_.scratch() / "tmp" / "user";
  fs::path target_ = fakes_.scratch() / "apps" / "sub" / "Wynmere.app";
  // The development image folder handed to install_stage; it exists only if a test writes into it.
  fs::path dev_ = fakes_.scratch() / "src" / "dist" / "macos";
  std::vector<fs::path> immutable_;
  std::vector<fs::path> read_only_;
};

TEST_F(InstallStage, DevelopmentImagesAreLookedForUnderTheSourceRoot) {
  EXPECT_EQ(dev_image_folder(), (fs::path(default_source_root()) / "dist" / "macos").string());
}

// A given path that does not exist fails at once, although a development image and a release
// answer are both available: neither curl nor hdiutil runs.
TEST_F(InstallStage, GivenPathThatDoesNotExistIsNotFound) {
  write_file(dev_ / "WYN_macos_arm64_9.0.dmg", "dev");
  release_answer(R"({"version":"9.0","file":"a.dmg","url":"u"})");
  const std::string missing = (root() / "nope" / "WYN_macos_arm64_2.0.dmg").string();
  auto r = install_stage(missing, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("package not found: " + missing));
  EXPECT_TRUE(fakes_.calls("curl").empty());
  EXPECT_TRUE(fakes_.calls("hdiutil").empty());
}

// A bundle folder is copied straight with ditto, with no attach and no Gatekeeper check; the stale
// old-only file must be gone, so the old bundle is removed rather than copied into. Version 2.1 is
// reported padded to four parts, 2.1.0.0.
TEST_F(InstallStage, GivenBundleIsCopiedOverTheOldOneWithoutAttaching) {
  make_bundle(target_, "1.0");
  write_file(target_ / "old-only", "stale");
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, "2.1");
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "installed WYN 2.1.0.0 at " + target_.string());
  EXPECT_EQ(fakes_.calls("ditto"), (Calls{{source.string(), target_.string()}}));
  EXPECT_TRUE(fakes_.calls("hdiutil").empty());
  EXPECT_TRUE(fakes_.calls("spctl").empty());
  EXPECT_FALSE(fs::exists(target_ / "old-only"));
  EXPECT_FALSE(fs::exists(mount()));
}

// The target's parent apps/sub does not exist beforehand; the stage creates it together with apps.
TEST_F(InstallStage, TargetFolderIsCreatedWithItsAncestors) {
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, "2.1");
  ASSERT_FALSE(fs::exists(target_.parent_path()));
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(fs::is_directory(target_.parent_path()));
  EXPECT_TRUE(fs::is_regular_file(target_ / "Contents" / "Info.plist"));
}

// A link at the target is replaced; the bundle it pointed to stays.
TEST_F(InstallStage, SymbolicLinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path elsewhere = root() / "elsewhere" / "Wynmere.app";
  make_bundle(elsewhere, "1.0");
  fs::create_directories(target_.parent_path());
  fs::create_directory_symlink(elsewhere, target_);
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, "2.0");
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(fs::is_symlink(target_));
  EXPECT_TRUE(fs::is_regular_file(elsewhere / "Contents" / "Info.plist"));
}

// One case of the name rule: installed is the version of the bundle at the target, package the
// file name whose version is compared, skipped whether the stage should stop there.
struct NameCase {
  const char* name;
  const char* installed;  // nullptr: nothing installed
  const char* package;
  bool skipped;
};

// Lets googletest print a failing case by its name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class InstallByName : public InstallStage, public ::testing::WithParamInterface<NameCase> {};

// The package's name version against the installed version decides, before
// the running check.
TEST_P(InstallByName, SkipsOnlyWhenInstalledIsNotOlder) {
  // WYN_FAKE_RUNNING is set for every case, so a case that goes ahead stops at the running check:
  // a skip shows no pgrep call and no attach, going ahead shows exactly one pgrep.
  const auto& c = GetParam();
  if (c.installed) make_bundle(target_, c.installed);
  image_with_bundle("7.7");
  const fs::path pkg = package(c.package);
  fakes_.env().set("WYN_FAKE_RUNNING", "1");
  auto r = install_stage(pkg.string(), dev_.string());
  if (c.skipped) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::string("WYN ") + c.installed + " already installed (target " + c.package +
                      ") — install skipped");
    EXPECT_TRUE(fakes_.calls("pgrep").empty());
    EXPECT_TRUE(fakes_.calls("hdiutil").empty());
    return;
  }
  // Going ahead reaches the running check, which refuses.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("WYN is currently running — close it before the install "
                                         "stage can update it"));
  EXPECT_EQ(fakes_.calls("pgrep"), (Calls{{"-x", "wyn"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallByName,
    ::testing::Values(NameCase{"same_version", "1.2.3.4", "WYN_macos_arm64_1.2.3.4.dmg", true},
                      NameCase{"installed_newer", "1.3.0.0", "WYN_macos_arm64_1.2.9.dmg", true},
                      NameCase{"msix_name", "1.2.3.4", "WYN_1.2.3.msix", true},
                      NameCase{"no_underscore", "2.0.0.0", "2.0.dmg", true},
                      NameCase{"package_newer", "1.2.3.4", "WYN_macos_arm64_1.2.4.dmg", false},
                      NameCase{"nothing_installed", nullptr, "WYN_macos_arm64_1.0.dmg", false},
                      NameCase{"no_suffix", "9.0", "WYN_macos_arm64_1.0.img", false},
                      NameCase{"unparsable_version", "9.0", "WYN_macos_arm64_1.0-beta.dmg", false},
                      NameCase{"suffix_case", "9.0", "WYN_macos_arm64_1.0.DMG", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Anything but a bundle is a disk image, whatever its name.
TEST_F(InstallStage, PackageWithoutDmgNameIsAttachedAsImage) {
  // The name carries no version, so the installed 9.0 does not stop the install and the image's
  // 1.5 replaces it; a given package gets no Gatekeeper check.
  make_bundle(target_, "9.0");
  image_with_bundle("1.5");
  const fs::path pkg = package("Wynmere-latest.img");
  auto r = install_stage(pkg.string(), dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "installed WYN 1.5.0.0 at " + target_.string());
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(pkg));
  EXPECT_EQ(fakes_.calls("ditto"), (Calls{{(mount() / "Wynmere.app").string(), target_.string()}}));
  EXPECT_TRUE(fakes_.calls("spctl").empty());
  EXPECT_FALSE(fs::exists(mount()));
}

// The refusal comes before the target's parent or TMPDIR is created and before any attach.
TEST_F(InstallStage, RunningApplicationIsRefusedBeforeAnythingIsCreated) {
  fakes_.env().set("WYN_FAKE_RUNNING", "1");
  image_with_bundle("2.0");
  auto r = install_stage(package("WYN_macos_arm64_2.0.dmg").string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "WYN is currently running — close it before the install stage can update it");
  EXPECT_FALSE(fs::exists(target_.parent_path()));
  EXPECT_FALSE(fs::exists(tmp_));
  EXPECT_TRUE(fakes_.calls("hdiutil").empty());
}

// Only names of the exact form WYN_macos_arm64_*.dmg count, so the others at 9000s are ignored;
// among the rest 3.0 at 2000s+5ns beats 2.0 at 2000s+4ns by nanoseconds alone, and the release is
// never asked.
TEST_F(InstallStage, NewestDevelopmentImageWinsAndReleaseIsNotAsked) {
  image_with_bundle("3.0");
  write_file(dev_ / "WYN_macos_arm64_1.0.dmg", "old");
  write_file(dev_ / "WYN_macos_arm64_3.0.dmg", "new");
  write_file(dev_ / "WYN_macos_arm64_2.0.dmg", "middle");
  // Names that are no development image, however new.
  for (const char* other : {"wyn_macos_arm64_9.dmg", "WYN_macos_arm64_9.DMG", "WYN_macos_x64_9.dmg",
                            "WYN_macos_arm64_9.dmg.part"}) {
    write_file(dev_ / other, "no");
    set_mtime(dev_ / other, 9000, 0);
  }
  set_mtime(dev_ / "WYN_macos_arm64_1.0.dmg", 1000, 0);
  set_mtime(dev_ / "WYN_macos_arm64_3.0.dmg", 2000, 5);
  set_mtime(dev_ / "WYN_macos_arm64_2.0.dmg", 2000, 4);
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "installed WYN 3.0.0.0 at " + target_.string());
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(dev_ / "WYN_macos_arm64_3.0.dmg"));
  EXPECT_TRUE(fakes_.calls("curl").empty());
  EXPECT_TRUE(fakes_.calls("spctl").empty());
}

// All three images have the same time, 5000s+7ns; the expected winner is the first in listing
// order, taken from listing rather than by name.
TEST_F(InstallStage, DevelopmentImagesWithEqualTimesKeepTheFirstListed) {
  image_with_bundle("3.0");
  for (const char* name :
       {"WYN_macos_arm64_a.dmg", "WYN_macos_arm64_b.dmg", "WYN_macos_arm64_c.dmg"}) {
    write_file(dev_ / name, "x");
    set_mtime(dev_ / name, 5000, 7);
  }
  const auto names = listing(dev_);
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(dev_ / names.front()));
}

// A link counts with its own time, not its target's.
TEST_F(InstallStage, DevelopmentImageTimeIsReadWithoutFollowingLinks) {
  // The link's own time, 1000s, is older than plain's 5000s, so plain wins, although the link's
  // target is 9000s.
  image_with_bundle("3.0");
  write_file(root() / "fresh.dmg", "fresh");
  set_mtime(root() / "fresh.dmg", 9000, 0);
  fs::create_directories(dev_);
  fs::create_symlink(root() / "fresh.dmg", dev_ / "WYN_macos_arm64_link.dmg");
  set_mtime(dev_ / "WYN_macos_arm64_link.dmg", 1000, 0);
  write_file(dev_ / "WYN_macos_arm64_plain.dmg", "plain");
  set_mtime(dev_ / "WYN_macos_arm64_plain.dmg", 5000, 0);
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(dev_ / "WYN_macos_arm64_plain.dmg"));
}

// No folder and a folder without images both fall back to the release check; with no release
// answer set, each check fails with the same text, two checks in all.
TEST_F(InstallStage, WithoutDevelopmentImagesTheReleaseIsAsked) {
  for (bool folder_exists : {false, true}) {
    SCOPED_TRACE(folder_exists ? "empty folder" : "no folder");
    if (folder_exists) write_file(dev_ / "notes.txt", "");
    auto r = install_stage(std::nullopt, dev_.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AgentError::Other("release check failed (" + kReleaseAddress +
                                           ") — offline, or no build published for this platform"));
  }
  EXPECT_EQ(fakes_.calls("curl"), (Calls{kReleaseCheck[0], kReleaseCheck[0]}));
}

// A valid answer is on hand, but curl's exit 22 alone makes the check fail.
TEST_F(InstallStage, ReleaseCheckFailingWithAnHttpError) {
  release_answer(R"({"version":"2.0","file":"a.dmg","url":"u"})");
  fakes_.env().set("WYN_FAKE_CURL_CHECK_EXIT", "22");
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "release check failed (" + kReleaseAddress +
                                  ") — offline, or no build published for this platform");
}

// With PATH holding only an empty folder, curl cannot be found, and the error carries ENOENT's
// message.
TEST_F(InstallStage, CurlThatCannotStart) {
  fs::create_directories(root() / "empty-bin");
  fakes_.env().set("PATH", (root() / "empty-bin").string());
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("curl failed to start: " + sys_error(ENOENT)));
}

// error nullptr marks a parse failure whose detail text is not fixed, so the test checks the
// prefix and that some detail follows it.
struct AnswerCase {
  const char* name;
  const char* answer;
  const char* error;  // nullptr: checked by prefix below
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ReleaseAnswer : public InstallStage, public ::testing::WithParamInterface<AnswerCase> {};

// Every refused answer costs exactly one release check and creates no download folder.
TEST_P(ReleaseAnswer, IsRefused) {
  release_answer(GetParam().answer);
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AgentError::Kind::Other);
  if (GetParam().error) {
    EXPECT_EQ(r.error().text(), GetParam().error);
  } else {
    EXPECT_EQ(r.error().text().rfind("release API returned invalid JSON: ", 0), 0u)
        << r.error().text();
    EXPECT_GT(r.error().text().size(), std::string("release API returned invalid JSON: ").size());
  }
  EXPECT_EQ(fakes_.calls("curl"), kReleaseCheck);
  EXPECT_FALSE(fs::exists(downloads()));
}

constexpr const char* kBadVersion = "release API: missing/invalid 'version'";
constexpr const char* kBadFile = "release API: missing 'file'";
constexpr const char* kBadUrl = "release API: missing 'url'";

// Fields are checked in order: version_before_file lacks file too but reports version,
// file_before_url reports file. file must be one plain name, so "", ".", "..", "../x",
// "/tmp/x.dmg" and "a/b" are all refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseAnswer,
    ::testing::Values(
        AnswerCase{"not_json", "<html>502</html>", nullptr},
        AnswerCase{"trailing_text", R"({"version":"2.0","file":"a.dmg","url":"u"} x)", nullptr},
        AnswerCase{"array", R"([{"version":"2.0"}])", kBadVersion},
        AnswerCase{"version_missing", R"({"file":"a.dmg","url":"u"})", kBadVersion},
        AnswerCase{"version_number", R"({"version":2,"file":"a.dmg","url":"u"})", kBadVersion},
        AnswerCase{"version_unparsable", R"({"version":"2.0-beta","file":"a.dmg","url":"u"})",
                   kBadVersion},
        AnswerCase{"version_before_file", R"({"version":null,"url":"u"})", kBadVersion},
        AnswerCase{"file_missing", R"({"version":"2.0","url":"u"})", kBadFile},
        AnswerCase{"file_number", R"({"version":"2.0","file":3,"url":"u"})", kBadFile},
        AnswerCase{"file_empty", R"({"version":"2.0","file":"","url":"u"})", kBadFile},
        AnswerCase{"file_dot", R"({"version":"2.0","file":".","url":"u"})", kBadFile},
        AnswerCase{"file_dotdot", R"({"version":"2.0","file":"..","url":"u"})", kBadFile},
        AnswerCase{"file_climbs", R"({"version":"2.0","file":"../x","url":"u"})", kBadFile},
        AnswerCase{"file_absolute", R"({"version":"2.0","file":"/tmp/x.dmg","url":"u"})", kBadFile},
        AnswerCase{"file_before_url", R"({"version":"2.0","file":"a/b"})", kBadFile},
        AnswerCase{"url_missing", R"({"version":"2.0","file":"a.dmg"})", kBadUrl},
        AnswerCase{"url_number", R"({"version":"2.0","file":"a.dmg","url":7})", kBadUrl}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallStage, PublishedVersionNotNewerIsSkipped) {
  make_bundle(target_, "2.0.0.0");
  const std::pair<const char*, const char*> cases[] = {{"1.9", "1.9.0.0"}, {"2.0", "2.0.0.0"}};
  for (const auto& [published, shown] : cases) {
    release_answer(std::string(R"({"version":")") + published +
                   R"(","file":"WYN_macos_arm64_9.dmg","url":"https://dl/x.dmg"})");
    auto r = install_stage(std::nullopt, dev_.string());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::string("WYN 2.0.0.0 already installed (latest published ") + shown +
                      ") — install skipped");
  }
  EXPECT_EQ(fakes_.calls("curl"), (Calls{kReleaseCheck[0], kReleaseCheck[0]}));
  EXPECT_FALSE(fs::exists(downloads()));
}

// The url, space and query included, reaches curl as one unchanged argument; the package is named
// after the answer's file, not the url, and a downloaded bundle is assessed by spctl before being
// copied.
TEST_F(InstallStage, ReleaseIsDownloadedCheckedAndInstalled) {
  make_bundle(target_, "1.0");
  image_with_bundle("2.0.1");
  const std::string url = "https://dl.wynmere.app/builds/WYN 2.0.1.dmg?sig=a&b=c";
  release_answer(R"({"version":"2.0.1","file":"WYN_macos_arm64_2.0.1.dmg","url":")" + url +
                 R"(","notes":"ignored"})");
  downloadable("the image");
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "installed WYN 2.0.1.0 at " + target_.string());

  const fs::path pkg = downloads() / "WYN_macos_arm64_2.0.1.dmg";
  // The download goes to a .part file with -C - so a later run continues it; the .part is gone
  // afterwards, renamed to the final name.
  const Calls curl = {
      kReleaseCheck[0],
      {"-L", "--fail", "--retry", "3", "-C", "-", "-o", pkg.string() + ".part", url}};
  EXPECT_EQ(fakes_.calls("curl"), curl);
  EXPECT_EQ(read_file(pkg), "the image");
  EXPECT_FALSE(fs::exists(pkg.string() + ".part"));
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(pkg));
  EXPECT_EQ(fakes_.calls("spctl"),
            (Calls{{"--assess", "--type", "execute", (mount() / "Wynmere.app").string()}}));
  EXPECT_FALSE(fs::exists(mount()));
}

// A file already at the final download name is used as is: curl runs only for the release check.
TEST_F(InstallStage, CompleteDownloadIsReused) {
  image_with_bundle("2.0");
  release_answer(R"({"version":"2.0","file":"WYN_macos_arm64_2.0.dmg","url":"https://dl/x"})");
  write_file(downloads() / "WYN_macos_arm64_2.0.dmg", "from an earlier run");
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(fakes_.calls("curl"), kReleaseCheck);
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(downloads() / "WYN_macos_arm64_2.0.dmg"));
}

// variable and value make the fake download fail; exit_text is how the failure shows in the
// message: Some(22) for exit code 22, None when curl is killed by a signal.
struct DownloadFailure {
  const char* name;
  const char* variable;
  const char* value;
  const char* exit_text;
};

void PrintTo(const DownloadFailure& c, std::ostream* os) { *os << c.name; }

class FailedDownload : public InstallStage,
                       public ::testing::WithParamInterface<DownloadFailure> {};

// The partial file stays and the next stage continues it at the same path.
TEST_P(FailedDownload, IsReportedAndResumable) {
  image_with_bundle("2.0");
  release_answer(R"({"version":"2.0","file":"WYN_macos_arm64_2.0.dmg","url":"https://dl/x.dmg"})");
  downloadable("whole image");
  fakes_.env().set(GetParam().variable, GetParam().value);
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            AgentError::Other(std::string("download failed: https://dl/x.dmg (curl exit ") +
                              GetParam().exit_text + ") — resumable; retry wyn_setup"));
  const fs::path partial = downloads() / "WYN_macos_arm64_2.0.dmg.part";
  EXPECT_EQ(read_file(partial), "partial");
  EXPECT_FALSE(fs::exists(downloads() / "WYN_macos_arm64_2.0.dmg"));
  EXPECT_TRUE(fakes_.calls("hdiutil").empty());

  fakes_.env().unset(GetParam().variable);
  auto again = install_stage(std::nullopt, dev_.string());
  ASSERT_TRUE(again) << again.error().text();
  const auto calls = fakes_.calls("curl");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], calls[1]);
  EXPECT_EQ(calls[3][7], partial.string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedDownload,
    ::testing::Values(DownloadFailure{"http_error", "WYN_FAKE_CURL_DOWNLOAD_EXIT", "22",
                                      "Some(22)"},
                      DownloadFailure{"killed", "WYN_FAKE_CURL_DOWNLOAD_SIGNAL", "KILL", "None"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file at TMPDIR/wyn-mcp keeps the download folder from being made; the error starts with "temp
// dir: " and no download is tried.
TEST_F(InstallStage, DownloadFolderThatCannotBeCreated) {
  write_file(tmp_ / "wyn-mcp", "a file where the folder should be");
  release_answer(R"({"version":"2.0","file":"WYN_macos_arm64_2.0.dmg","url":"https://dl/x"})");
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("temp dir: ", 0), 0u) << r.error().text();
  EXPECT_EQ(fakes_.calls("curl"), kReleaseCheck);
}

// A Gatekeeper rejection stops before ditto, so the old bundle stays; the image is still detached
// and its mount folder removed.
TEST_F(InstallStage, GatekeeperRejectionLeavesTheInstalledBundle) {
  make_bundle(target_, "1.0");
  image_with_bundle("2.0");
  release_answer(R"({"version":"2.0","file":"WYN_macos_arm64_2.0.dmg","url":"https://dl/x"})");
  downloadable();
  fakes_.env().set("WYN_FAKE_SPCTL_REJECT", "Unnotarized Developer ID");
  auto r = install_stage(std::nullopt, dev_.string());
  ASSERT_FALSE(r);
  const std::string bundle = (mount() / "Wynmere.app").string();
  EXPECT_EQ(r.error(),
            AgentError::Other("downloaded bundle " + bundle +
                              " rejected by Gatekeeper: spctl failed: " + bundle + ": rejected"));
  EXPECT_TRUE(fakes_.calls("ditto").empty());
  EXPECT_TRUE(fs::is_regular_file(target_ / "Contents" / "Info.plist"));
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(downloads() / "WYN_macos_arm64_2.0.dmg"));
  EXPECT_FALSE(fs::exists(mount()));
}

// Wynmere, .app and Wynmere.app.zip all look near a bundle but none ends in the .app extension;
// the error names only the package file, and the image is still detached.
TEST_F(InstallStage, ImageWithoutBundleIsDetachedAndItsFolderRemoved) {
  make_bundle(target_, "1.0");
  write_file(root() / "image" / "Wynmere", "");
  write_file(root() / "image" / ".app" / "x", "");
  write_file(root() / "image" / "Wynmere.app.zip", "");
  fakes_.env().set("WYN_FAKE_HDIUTIL_IMAGE", (root() / "image").string());
  const fs::path pkg = package("WYN_macos_arm64_2.0.dmg");
  auto r = install_stage(pkg.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("no .app bundle inside WYN_macos_arm64_2.0.dmg"));
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(pkg));
  EXPECT_FALSE(fs::exists(mount()));
  EXPECT_TRUE(fs::is_regular_file(target_ / "Contents" / "Info.plist"));
}

// A failed attach gets no detach, and the mount folder made before it stays behind, empty.
TEST_F(InstallStage, FailedAttachLeavesTheEmptyMountFolder) {
  fakes_.env().set("WYN_FAKE_HDIUTIL_ATTACH_EXIT", "1");
  const fs::path pkg = package("WYN_macos_arm64_2.0.dmg");
  auto r = install_stage(pkg.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            AgentError::Other("hdiutil failed: hdiutil: attach failed - image not recognized"));
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_of(pkg));
  EXPECT_TRUE(fs::is_directory(mount()));
  EXPECT_TRUE(fs::is_empty(mount()));
}

// A failed removal of the old bundle stops before the copy, with an error starting "remove old
// <target>: "; the image is still detached.
TEST_F(InstallStage, OldBundleThatCannotBeRemoved) {
  make_bundle(target_, "1.0");
  if (!make_target_unremovable()) GTEST_SKIP() << "no way to make a file unremovable here";
  image_with_bundle("2.0");
  const fs::path pkg = package("WYN_macos_arm64_2.0.dmg");
  auto r = install_stage(pkg.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("remove old " + target_.string() + ": ", 0), 0u)
      << r.error().text();
  EXPECT_TRUE(fakes_.calls("ditto").empty());
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(pkg));
  EXPECT_FALSE(fs::exists(mount()));
}

// A failed copy is reported, yet the detach still runs and the mount folder is removed.
TEST_F(InstallStage, FailedCopyIsReportedAfterTheDetach) {
  image_with_bundle("2.0");
  fakes_.env().set("WYN_FAKE_DITTO_EXIT", "1");
  const fs::path pkg = package("WYN_macos_arm64_2.0.dmg");
  auto r = install_stage(pkg.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("ditto failed: ditto: " + target_.string() +
                                         ": No space left on device"));
  EXPECT_EQ(fakes_.calls("hdiutil"), attach_and_detach(pkg));
  EXPECT_FALSE(fs::exists(mount()));
}

// The source has no Info.plist, so the copy runs but reading the installed bundle's version then
// fails.
TEST_F(InstallStage, CopiedBundleWithoutVersion) {
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, std::nullopt);
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            AgentError::Other("copy reported success but the app bundle has no readable version"));
}

// "/" has no parent directory, so the stage refuses before any copy.
TEST_F(InstallStage, TargetWithoutParent) {
  fakes_.env().set("WYN_MCP_APP_PATH", "/");
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, "2.0");
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AgentError::Other("install target has no parent directory"));
  EXPECT_TRUE(fakes_.calls("ditto").empty());
}

// A file named apps keeps apps/sub from being made; the error starts with "create <parent>: ".
TEST_F(InstallStage, TargetParentThatCannotBeCreated) {
  write_file(root() / "apps", "a file where a folder should be");
  const fs::path source = root() / "build" / "Wynmere.app";
  make_bundle(source, "2.0");
  auto r = install_stage(source.string(), dev_.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("create " + target_.parent_path().string() + ": ", 0), 0u)
      << r.error().text();
}

// Wynmere.App differs only in case, .app is a name with no extension and Wynmere.app.zip ends
// otherwise, so none match; a plain file First.app counts, the expected match is whichever of the
// two comes first in listing order, and a missing folder gives nullopt.
TEST(FindAppBundle, FirstEntryWithTheAppExtensionInListingOrder) {
  test::TempDir dir;
  for (const char* name : {"Wynmere.App", ".app", "Wynmere.app.zip", "Readme"})
    write_file(dir.path() / name, "");
  EXPECT_EQ(find_app_bundle(dir.path().string()), std::nullopt);

  write_file(dir.path() / "First.app", "");  // a plain file counts too
  fs::create_directories(dir.path() / "Second.app");
  std::optional<std::string> first;
  for (const auto& name : listing(dir.path())) {
    if (name == "First.app" || name == "Second.app") {
      first = (dir.path() / name).string();
      break;
    }
  }
  EXPECT_EQ(find_app_bundle(dir.path().string()), first);
  EXPECT_EQ(find_app_bundle((dir.path() / "missing").string()), std::nullopt);
}

}  // namespace
}  // namespace wyn
