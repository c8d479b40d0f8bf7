#include "tools/tool_server.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "runtime/runtime.hpp"
#include "tools/optional_json.hpp"
#include "tools/results.hpp"
#include "tools/server_identity.hpp"
#include "wyn/installer.hpp"
#include "wyn/session.hpp"

namespace wyn::tools {
namespace {

// The version of the agent protocol this server speaks.
constexpr unsigned kAgentProtocolVersion = 2;

constexpr const char* kRouteMethod = "route";
constexpr const char* kOnboardStatusHook = "__wyn_onboard_status";
constexpr const char* kProgressHook = "__wyn_get_progress";

// Only the exact integer counts: 2.0 or "2" are answers of some other
// protocol, and a missing member says nothing either way.
Json protocol_compatible(const Json& onboarding) {
  if (!onboarding.is_object() || !onboarding.contains("protocolVersion")) return nullptr;
  const Json& v = onboarding["protocolVersion"];
  return v.is_number_unsigned() && v.get<std::uint64_t>() == kAgentProtocolVersion;
}

Json app_version(const Json& onboarding) {
  if (!onboarding.is_object() || !onboarding.contains("appVersion")) return nullptr;
  return onboarding["appVersion"];
}

// Failures of the application's own answers are not the status tool's to
// report: a missing answer just leaves its keys out.
boost::asio::awaitable<std::optional<Json>> answer_if_attached(Session& session,
                                                               const char* method) {
  Json no_args = Json::array();
  auto outcome = co_await call_if_attached(session, method, std::move(no_args));
  if (!outcome || !*outcome) co_return std::nullopt;
  co_return std::move(**outcome);
}

}  // namespace

// Reports what can be seen without changing anything: it attaches to an
// application that already runs, but never launches one.
Tool ToolServer::wyn_status(EmptyParams) {
  auto read_version = [] { return installed_version_text(); };
  auto version = co_await rt::spawn_blocking(std::move(read_version));
  if (!version) co_return fail(to_tool_error(version.error()));
  auto check_running = [] { return is_app_running(); };
  auto running = co_await rt::spawn_blocking(std::move(check_running));
  if (!running) co_return fail(to_tool_error(running.error()));

  Json snapshot{{"attached", false},
                {"dev_mode", dev_launch_enabled()},
                {"installed_version", or_null(*version)},
                {"mcp_version", kServerVersion},
                {"protocol_version", kAgentProtocolVersion},
                {"running", *running}};

  auto attach_error = co_await attach_if_running(session);
  if (attach_error) snapshot["attach_error"] = format_agent_error(*attach_error);

  auto route = co_await answer_if_attached(session, kRouteMethod);
  if (!route) co_return json_result(std::move(snapshot));
  snapshot["attached"] = true;
  snapshot["route"] = std::move(*route);

  auto onboarding = co_await answer_if_attached(session, kOnboardStatusHook);
  if (onboarding) {
    snapshot["app_version"] = app_version(*onboarding);
    snapshot["protocol_compatible"] = protocol_compatible(*onboarding);
    snapshot["onboarding"] = std::move(*onboarding);
  }
  auto progress = co_await answer_if_attached(session, kProgressHook);
  if (progress) snapshot["project_progress"] = std::move(*progress);
  co_return json_result(std::move(snapshot));
}

}  // namespace wyn::tools
