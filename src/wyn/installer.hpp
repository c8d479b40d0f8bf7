// Where the application is installed, which version it is, whether it runs,
// and how to launch it (the installed bundle through `open`, or a
// development build through `pnpm tauri dev`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"
#include "wyn/agent_ws.hpp"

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

}  // namespace wyn
