// Where the application is installed, which version it is, whether it runs,
// and how to launch it (the installed bundle through `open`, or a
// development build through `pnpm tauri dev`), and how to install or update
// it (install_stage: a given package, else the newest development disk
// image, else the latest published release).
//
//   if (!is_app_running()) { auto launched = launch_app(); /* AgentError::Other */ }
//   auto text = installed_version_text();      // "1.4.2.0", or none
//   parse_version("+1.2") < parse_version("1.10");
//   auto report = install_stage(std::nullopt);  // "installed WYN 1.4.2.0 at …"
//
// Settings come from the environment on every call (WYN_MCP_APP_PATH,
// WYN_MCP_DEV, WYN_MCP_WYN_SRC). Every call that runs a program blocks while
// it runs: use the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "wyn/agent_error.hpp"

namespace wyn {

// Host of the release endpoint (https://{host}/api/latest?platform=macos).
inline constexpr std::string_view kReleaseHost = "wynmere.app";

struct AppVersion {
  std::uint64_t major = 0, minor = 0, patch = 0, build = 0;
  auto operator<=>(const AppVersion&) const = default;
};

bool is_app_running();
bool dev_launch_enabled();
std::string installed_app_path();
std::optional<AppVersion> read_installed_version();
std::optional<std::string> installed_version_text();
std::optional<AppVersion> parse_version(std::string_view text);
std::string format_app_version(const AppVersion& v);
std::string default_source_root();
Result<void, AgentError> launch_app();

// default_source_root()/dist/macos, where development disk images appear.
std::string dev_image_folder();

// Puts the application bundle in place from the given package, else the
// newest "WYN_macos_arm64_*.dmg" in the development image folder, else the
// latest release. Returns a one-line report (also for a skip). Blocks while
// its child processes run. The second form takes the development image
// folder explicitly.
Result<std::string, AgentError> install_stage(std::optional<std::string> package);
Result<std::string, AgentError> install_stage(std::optional<std::string> package,
                                              const std::string& dev_images);

// Installs one package (an .app bundle, or anything else as a disk image).
// A bundle from the release endpoint must pass Gatekeeper first.
Result<std::string, AgentError> install_package(const std::string& package, bool from_release);

// The first top-level entry of folder whose extension is exactly "app", in
// listing order; none when there is none or the folder cannot be listed.
std::optional<std::string> find_app_bundle(const std::string& folder);

}  // namespace wyn
