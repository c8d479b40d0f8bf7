// The install stage: choose a package (given, development image, or the
// latest release), then copy its application bundle over the installed one.
#include "wyn/installer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "json/json.hpp"
#include "wyn/process.hpp"
#include "wyn/text.hpp"

namespace wyn {
namespace {

namespace fs = std::filesystem;

// A development image is picked only by this prefix and suffix, as in "WYN_macos_arm64_1.4.2.dmg".
// name_version then reads "1.4.2" after the last underscore.
constexpr std::string_view kDevImagePrefix = "WYN_macos_arm64_";
constexpr std::string_view kDevImageSuffix = ".dmg";
constexpr std::string_view kDownloadFolderName = "wyn-mcp";
// A name per process keeps two running servers from mounting into the same folder.
constexpr std::string_view kMountFolderName = "wyn-mcp-dmg-{}";  // {}: our process id
// The download is written under the final name plus this suffix and renamed only after curl
// succeeds, so a regular file with the final name is a finished download.
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::string_view kReleasePath = "/api/latest?platform=macos";
constexpr std::string_view kDefaultTempFolder = "/tmp";

// Every text the stage can answer with.
// Every text the stage can answer with, each whole; format_text puts the
// details where the "{}" stand.
constexpr std::string_view kPackageNotFound = "package not found: {}";
constexpr std::string_view kCurlStartFailed = "curl failed to start: {}";
constexpr std::string_view kReleaseCheckFailed =
    "release check failed ({}) — offline, or no build published for this platform";
constexpr std::string_view kReleaseInvalidJson = "release API returned invalid JSON: {}";
constexpr std::string_view kReleaseBadVersion = "release API: missing/invalid 'version'";
constexpr std::string_view kReleaseBadFile = "release API: missing 'file'";
constexpr std::string_view kReleaseBadUrl = "release API: missing 'url'";
constexpr std::string_view kTempDirFailed = "temp dir: {}";
// {}: the address, then curl's exit code as exit_code_text writes it.
constexpr std::string_view kDownloadFailed =
    "download failed: {} (curl exit {}) — resumable; retry wyn_setup";
constexpr std::string_view kFinalizeFailed = "finalize download: {}";
constexpr std::string_view kAppRunning =
    "WYN is currently running — close it before the install stage can update it";
constexpr std::string_view kNoTargetParent = "install target has no parent directory";
constexpr std::string_view kCreateFailed = "create {}: {}";
constexpr std::string_view kMountDirFailed = "mount dir: {}";
constexpr std::string_view kNoBundleInside = "no .app bundle inside {}";
constexpr std::string_view kGatekeeperRejected = "downloaded bundle {} rejected by Gatekeeper: {}";
constexpr std::string_view kRemoveOldFailed = "remove old {}: {}";
constexpr std::string_view kNoVersionAfterCopy =
    "copy reported success but the app bundle has no readable version";
constexpr std::string_view kSkipTarget = "WYN {} already installed (target {}) — install skipped";
constexpr std::string_view kSkipPublished =
    "WYN {} already installed (latest published {}) — install skipped";
constexpr std::string_view kInstalled = "installed WYN {} at {}";
constexpr std::string_view kReleaseAddress = "https://{}{}";

AgentError other(std::string text) { return AgentError::Other(std::move(text)); }

// An empty TMPDIR is treated like an unset one and falls back to /tmp.
std::string temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return std::string(kDefaultTempFolder);
}

std::string download_folder() { return (fs::path(temp_folder()) / kDownloadFolderName).string(); }

std::string mount_folder() {
  return (fs::path(temp_folder()) / format_text(kMountFolderName, std::to_string(::getpid())))
      .string();
}

// Keeps a lone "/" so the root stays the root: "a/b//" gives "a/b", and "/" stays "/".
std::string trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// The last component of a path, so that "Wynmere.app/" still names the
// bundle; ".." names nothing.
std::string last_component(std::string_view path) {
  std::string p = trim_trailing_slashes(path);
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// A leading dot starts a hidden name, not an extension.
bool has_app_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // dot > 0 rejects a bare dot-name such as ".app". The match is case-sensitive, so "X.APP" does
  // not count as a bundle.
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "app";
}

// Cuts the .msix or .dmg ending, then parses the text after the last underscore:
// "WYN_macos_arm64_1.4.2.dmg" gives 1.4.2.0. Any other ending gives none, so install_package
// cannot skip such a package.
std::optional<AppVersion> name_version(std::string_view name) {
  std::string_view stem;
  if (name.ends_with(".msix")) {
    stem = name.substr(0, name.size() - 5);
  } else if (name.ends_with(".dmg")) {
    stem = name.substr(0, name.size() - 4);
  } else {
    return std::nullopt;
  }
  auto underscore = stem.rfind('_');
  return parse_version(underscore == std::string_view::npos ? stem : stem.substr(underscore + 1));
}

// nullopt: the target is a root (or empty) and has no parent. An empty
// parent is the current folder.
std::optional<std::string> parent_of(std::string_view target) {
  // Examples: "/Applications/Wynmere.app" gives "/Applications", "/x" gives "/", "Wynmere.app"
  // gives "" and "/" gives none.
  std::string p = trim_trailing_slashes(target);
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return trim_trailing_slashes(p.substr(0, slash));
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Detaches the image and removes the then empty mount folder on every way
// out of the install once the attach has succeeded.
class AttachedImage {
 public:
  explicit AttachedImage(std::string mount) : mount_(std::move(mount)) {}
  AttachedImage(const AttachedImage&) = delete;
  AttachedImage& operator=(const AttachedImage&) = delete;
  // Both steps ignore failure: the detach result is discarded and remove uses the error_code
  // overload, so the destructor does not throw while a failed install unwinds.
  ~AttachedImage() {
    (void)run_passthrough("hdiutil", {"detach", "-quiet", mount_});
    std::error_code ec;
    fs::remove(mount_, ec);
  }

 private:
  std::string mount_;
};

// An entry that cannot be stat'ed counts as time zero, the oldest. lstat reads a symbolic link's
// own time, not its target's.
timespec modification_time(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return timespec{0, 0};
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// Strictly later: equal times give false.
bool later(const timespec& a, const timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec > b.tv_sec;
  return a.tv_nsec > b.tv_nsec;
}

// The newest image by modification time wins; on a tie the one listed first stays, since later is
// strict. A folder that cannot be opened gives none, and an error while listing keeps what was
// found so far.
std::optional<std::string> newest_dev_image(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> best;
  timespec best_time{0, 0};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.starts_with(kDevImagePrefix) || !name.ends_with(kDevImageSuffix)) continue;
    std::string path = (fs::path(folder) / name).string();
    timespec t = modification_time(path);
    if (!best || later(t, best_time)) {
      best = path;
      best_time = t;
    }
  }
  return best;
}

struct Release {
  AppVersion version;
  std::string file;
  std::string url;
};

std::string release_address() { return format_text(kReleaseAddress, kReleaseHost, kReleasePath); }

// curl runs with --fail, so an HTTP error status ends it with a nonzero exit and is reported as a
// failed check instead of being parsed. The answer must be an object with a version string that
// parse_version accepts, a plain file name and a url string. Each missing piece has its own
// message, and a non-object answer reports the version one.
Result<Release, AgentError> check_release() {
  const std::string address = release_address();
  auto out = run_captured("curl", {"-sSL", "--fail", address});
  if (!out) return fail(other(format_text(kCurlStartFailed, out.error())));
  if (!out->status.success()) {
    return fail(other(format_text(kReleaseCheckFailed, address)));
  }
  auto answer = json::read(out->out);
  if (!answer) return fail(other(format_text(kReleaseInvalidJson, answer.error())));
  const Json& a = *answer;
  if (!a.is_object()) return fail(other(std::string(kReleaseBadVersion)));
  auto version = a.find("version");
  if (version == a.end() || !version->is_string())
    return fail(other(std::string(kReleaseBadVersion)));
  auto parsed = parse_version(version->get_ref<const std::string&>());
  if (!parsed) return fail(other(std::string(kReleaseBadVersion)));
  // The file name becomes a path inside the download folder: anything but
  // one plain name could make the answer write elsewhere.
  auto file = a.find("file");
  if (file == a.end() || !file->is_string() ||
      !is_plain_file_name(file->get_ref<const std::string&>())) {
    return fail(other(std::string(kReleaseBadFile)));
  }
  auto url = a.find("url");
  if (url == a.end() || !url->is_string()) return fail(other(std::string(kReleaseBadUrl)));
  return Release{*parsed, file->get<std::string>(), url->get<std::string>()};
}

// Written as the application's own tooling writes an optional exit code;
// the clients match "Some(22)" and "None" byte for byte.
std::string exit_code_text(const ExitStatus& end) {
  // A child ended by a signal has no exit code and shows as "None"; curl exiting with 22 gives
  // "Some(22)".
  if (!end.code) return "None";
  return format_text("Some({})", std::to_string(*end.code));
}

Result<std::string, AgentError> install_latest_release() {
  auto release = check_release();
  if (!release) return fail(release.error());
  const std::string published = format_app_version(release->version);

  if (auto installed = read_installed_version(); installed && *installed >= release->version) {
    return format_text(kSkipPublished, format_app_version(*installed), published);
  }

  const std::string folder = download_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(other(format_text(kTempDirFailed, ec.message())));

  const std::string package = (fs::path(folder) / release->file).string();
  // A finished package of this name is reused without a new download. Otherwise curl resumes into
  // the .part file with "-C -" and retries up to three times, and only a successful run renames
  // the file into place.
  if (!fs::is_regular_file(package, ec)) {
    const std::string partial = package + std::string(kPartialSuffix);
    auto end = run_passthrough(
        "curl", {"-L", "--fail", "--retry", "3", "-C", "-", "-o", partial, release->url});
    if (!end) return fail(other(format_text(kCurlStartFailed, end.error())));
    if (!end->success()) {
      return fail(other(format_text(kDownloadFailed, release->url, exit_code_text(*end))));
    }
    fs::rename(partial, package, ec);
    if (ec) return fail(other(format_text(kFinalizeFailed, ec.message())));
  }
  // true: the package came from the network, so install_package has the bundle assessed by
  // Gatekeeper.
  return install_package(package, true);
}

}  // namespace

std::string dev_image_folder() {
  return (fs::path(default_source_root()) / "dist" / "macos").string();
}

std::optional<std::string> find_app_bundle(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (has_app_extension(name)) return (fs::path(folder) / name).string();
  }
  return std::nullopt;
}

Result<std::string, AgentError> install_package(const std::string& package, bool from_release) {
  // The version check uses only the package's file name; a name it cannot read, such as any .app
  // bundle, never causes a skip.
  const std::string file_name = utf8_lossy(last_component(package));
  const auto package_version = name_version(file_name);
  if (auto installed = read_installed_version();
      installed && package_version && *installed >= *package_version) {
    return format_text(kSkipTarget, format_app_version(*installed), file_name);
  }

  // Checked before the old bundle is touched, so a refusal leaves the installation as it was.
  if (is_app_running()) return fail(other(std::string(kAppRunning)));

  const std::string target = installed_app_path();
  auto parent = parent_of(target);
  if (!parent) return fail(other(std::string(kNoTargetParent)));
  std::error_code ec;
  // An empty parent means the current folder, which needs no creating.
  if (!parent->empty()) {
    fs::create_directories(*parent, ec);
    if (ec) return fail(other(format_text(kCreateFailed, *parent, ec.message())));
  }

  std::string source = package;
  std::optional<AttachedImage> attached;
  // Anything not named *.app is taken as a disk image. It is attached read-only at the per-process
  // folder, and from then on attached detaches it on every return below, including failures.
  if (!has_app_extension(file_name)) {
    const std::string mount = mount_folder();
    fs::create_directories(mount, ec);
    if (ec) return fail(other(format_text(kMountDirFailed, ec.message())));
    auto attach = run_tool("hdiutil", {"attach", "-nobrowse", "-readonly", "-noverify",
                                       "-mountpoint", mount, package});
    if (!attach) return fail(attach.error());
    attached.emplace(mount);
    auto bundle = find_app_bundle(mount);
    // The source becomes the first .app found at the top level of the mounted image.
    if (!bundle) return fail(other(format_text(kNoBundleInside, file_name)));
    source = *bundle;
  }

  // Code fetched from the network replaces the installed application only
  // when the system would let it run.
  if (from_release) {
    auto assessment = run_tool("spctl", {"--assess", "--type", "execute", source});
    if (!assessment) {
      return fail(other(format_text(kGatekeeperRejected, source, assessment.error().text())));
    }
  }

  // remove_all takes a symbolic link itself, never what it points to.
  if (fs::exists(target, ec)) {
    fs::remove_all(target, ec);
    if (ec) return fail(other(format_text(kRemoveOldFailed, target, ec.message())));
  }

  // ditto copies the bundle to the target path. The image is detached right after, whether the
  // copy succeeded or not, and before the version is read from the new copy.
  auto copy = run_tool("ditto", {source, target});
  attached.reset();
  if (!copy) return fail(copy.error());

  // Read back from the installed bundle, so the report names what is actually in place, not the
  // version in the package name.
  auto version = read_installed_version();
  if (!version) return fail(other(std::string(kNoVersionAfterCopy)));
  return format_text(kInstalled, format_app_version(*version), target);
}

// A given package must exist, and no fallback is tried when it does not. Without one, the newest
// development image is used; the latest release is used only when the folder has none or cannot be
// listed.
Result<std::string, AgentError> install_stage(std::optional<std::string> package,
                                              const std::string& dev_images) {
  if (package) {
    std::error_code ec;
    if (!fs::exists(*package, ec)) return fail(other(format_text(kPackageNotFound, *package)));
    return install_package(*package, false);
  }
  if (auto image = newest_dev_image(dev_images)) return install_package(*image, false);
  return install_latest_release();
}

Result<std::string, AgentError> install_stage(std::optional<std::string> package) {
  return install_stage(std::move(package), dev_image_folder());
}

}  // namespace wyn
