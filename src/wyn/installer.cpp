/*
 * Locates the installed application bundle, reads its version, tells whether it runs, and launches
 * it, reading settings from environment variables on each call. The path comes from
 * WYN_MCP_APP_PATH when that is non-blank valid UTF-8, else a fixed default.
 * read_installed_version asks the `defaults` tool for the bundle's short version string and hands
 * it to parse_version. launch_app starts either a development build in a source folder or the
 * installed bundle through `open`.
 */
#include "wyn/installer.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "wyn/process.hpp"
#include "wyn/text.hpp"

#ifndef WYN_MCP_SOURCE_DIR
#error "WYN_MCP_SOURCE_DIR must name the folder of the server's sources"
#endif

namespace wyn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEnvAppPath = "WYN_MCP_APP_PATH";
constexpr const char* kEnvDev = "WYN_MCP_DEV";
constexpr const char* kEnvDevSource = "WYN_MCP_WYN_SRC";

constexpr std::string_view kDefaultAppPath = "/Applications/Wynmere.app";
constexpr std::string_view kBundleId = "com.wyn.ai";
constexpr std::string_view kProcessName = "wyn";
constexpr std::string_view kVersionKey = "CFBundleShortVersionString";

constexpr std::string_view kDevLaunchFailed = "dev launch failed ({}): {}";
constexpr std::string_view kLaunchFailed = "launch failed: {}";
constexpr std::string_view kAppNotFound =
    "Installed Wynmere not found. Install it (wyn_setup with install:true), set "
    "WYN_MCP_APP_PATH=/path/to/Wynmere.app, or set WYN_MCP_DEV=1 for a dev launch.";

// A variable that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string value(raw);
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

// A value that is empty or only white space falls back to the default path; surrounding white
// space is cut off.
std::optional<std::string> usable_app_path() {
  auto raw = env_text(kEnvAppPath);
  if (!raw) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The second argument must already be lower case. Only ASCII letters are folded, so "TRUE" and
// "True" match "true".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// One leading '+' is allowed, as in "+1"; a lone "+" or an empty piece fails. The digit check
// keeps signs away from from_chars, and a value past 64 bits fails through its error code.
std::optional<std::uint64_t> parse_version_part(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_app_running() {
  // -x matches the process name exactly; a pgrep that cannot start counts as not running.
  auto ran = run_captured("pgrep", {"-x", std::string(kProcessName)});
  return ran && ran->status.success() && !ran->out.empty();
}

bool dev_launch_enabled() {
  auto value = env_text(kEnvDev);
  if (!value) return false;
  return *value == "1" || equals_ignoring_ascii_case(*value, "true");
}

std::string installed_app_path() {
  return usable_app_path().value_or(std::string(kDefaultAppPath));
}

std::optional<AppVersion> read_installed_version() {
  const fs::path plist = fs::path(installed_app_path()) / "Contents" / "Info.plist";
  std::error_code ec;
  if (!fs::is_regular_file(plist, ec)) return std::nullopt;
  auto ran = run_captured("defaults", {"read", plist.string(), std::string(kVersionKey)});
  if (!ran || !ran->status.success()) return std::nullopt;
  const std::string text = utf8_lossy(ran->out);
  std::string_view line = text;
  // Only the first line counts, with a trailing carriage return dropped; parse_version then trims
  // white space.
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return parse_version(line);
}

std::optional<std::string> installed_version_text() {
  auto version = read_installed_version();
  if (!version) return std::nullopt;
  return format_app_version(*version);
}

std::optional<AppVersion> parse_version(std::string_view text) {
  text = trim_white_space(text);
  std::uint64_t parts[4] = {};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const auto dot = text.find('.', start);
    const auto piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return std::nullopt;
    const auto value = parse_version_part(piece);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return AppVersion{parts[0], parts[1], parts[2], parts[3]};
}

std::string format_app_version(const AppVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
         "." + std::to_string(v.build);
}

std::string default_source_root() {
  const fs::path dir(WYN_MCP_SOURCE_DIR);
  const fs::path root = dir.has_parent_path() ? dir.parent_path() : dir;
  return utf8_lossy(root.string());
}

Result<void, AgentError> launch_app() {
  // A development launch returns once pnpm has started, not when the application is up.
  if (dev_launch_enabled()) {
    const std::string folder = env_text(kEnvDevSource).value_or(default_source_root());
    auto started = start_detached("pnpm", {"tauri", "dev"}, folder);
    if (!started)
      return fail(AgentError::Other(format_text(kDevLaunchFailed, folder, started.error())));
    return {};
  }
  const auto app_path = usable_app_path();
  // An explicit path opens that bundle with -a; otherwise -b asks for the application by bundle
  // id. Any nonzero exit from open is reported as the application not being found.
  const std::vector<std::string> args =
      app_path ? std::vector<std::string>{"-a", *app_path}
               : std::vector<std::string>{"-b", std::string(kBundleId)};
  auto ran = run_passthrough("open", args);
  if (!ran) return fail(AgentError::Other(format_text(kLaunchFailed, ran.error())));
  if (!ran->success()) return fail(AgentError::Other(std::string(kAppNotFound)));
  return {};
}

}  // namespace wyn
