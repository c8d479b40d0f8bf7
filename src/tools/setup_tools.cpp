// wyn_setup (install, connect, start the application's onboarding) and
// wyn_setup_status (the onboarding's progress, over a live connection only).
#include "tools/setup_tools.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/format.hpp"
#include "runtime/runtime.hpp"
#include "tools/optional_json.hpp"
#include "tools/results.hpp"
#include "tools/tool_server.hpp"
#include "wyn/hooks.hpp"
#include "wyn/installer.hpp"
#include "wyn/session.hpp"

namespace wyn::tools {
namespace {

// The application-side hook that wyn_setup calls with a one-element argument array holding the
// onboarding payload.
constexpr const char* kOnboardHook = "__wyn_onboard";
// Read by wyn_setup_status with an empty argument array, and only through call_if_attached, so it
// never starts a connection.
constexpr const char* kOnboardStateMethod = "onboard_state";

// Reported in place of the application's own eval error text, which is withheld because it may
// contain the payload.
constexpr std::string_view kOnboardEvalFailed = "__wyn_onboard failed in WYN (eval error)";
constexpr std::string_view kUnknownReason = "unknown";
constexpr std::string_view kPollHint = "poll wyn_setup_status until done=true";

std::string onboarding_not_started(std::string_view reason) {
  return format_text("onboarding did not start: {}", reason);
}

// Empty providers alone, or active_provider/download_models alone, leave
// nothing for the application to onboard.
bool wants_onboarding(const SetupParams& p) {
  // Either term is enough. providers=[] with task_modes absent gives false. providers=[] with
  // task_modes present gives true. A non-empty providers list gives true whatever the other fields
  // hold.
  return (p.providers && !p.providers->empty()) || p.task_modes.has_value();
}

Json setup_outcome(Json install, bool onboarding_started) {
  // Both call sites reach this only after ensure_connection succeeded, so attached is set to true
  // unconditionally. install stays null when no install was requested. The poll hint is added only
  // together with onboarding_started=true.
  Json out = Json::object();
  out["attached"] = true;
  out["install"] = std::move(install);
  out["onboarding_started"] = onboarding_started;
  if (onboarding_started) out["hint"] = kPollHint;
  return out;
}

// The application accepted the onboarding only when it says ok: true.
std::optional<std::string> refusal_reason(const Json& answer) {
  // Only a boolean true accepts. {"ok":true} gives no reason. {"ok":false,"error":"busy"} gives
  // "busy". {"ok":"true"}, an error that is not a string, or an answer that is not an object gives
  // "unknown".
  if (answer.is_object()) {
    auto ok = answer.find("ok");
    if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) return error->get<std::string>();
  }
  return std::string(kUnknownReason);
}

}  // namespace

Json providers_json(const std::vector<ProviderParam>& providers) {
  Json list = Json::array();
  for (const auto& p : providers) {
    Json entry = Json::object();
    entry["provider"] = p.provider;
    entry["apiKey"] = or_null(p.api_key);
    entry["model"] = or_null(p.model);
    list.push_back(std::move(entry));
  }
  return list;
}

Json onboarding_payload(const SetupParams& p) {
  Json payload = Json::object();
  if (p.providers) {
    payload["providers"] = providers_json(*p.providers);
    // Whenever providers is present, activeProvider is present too. Example:
    // [{provider:"a"},{provider:"b"}] with no active_provider gives "a", and an empty list gives
    // null. An explicit active_provider is copied as given, even if no entry names it.
    if (p.active_provider) {
      payload["activeProvider"] = *p.active_provider;
    } else if (!p.providers->empty()) {
      payload["activeProvider"] = p.providers->front().provider;
    } else {
      payload["activeProvider"] = nullptr;
    }
  }
  if (p.task_modes) {
    payload["taskModes"] = Json{{"book", p.task_modes->book},
                                {"coloring", p.task_modes->coloring},
                                {"sketch", p.task_modes->sketch},
                                {"text", p.task_modes->text}};
  }
  // downloadModels is always written. It defaults to true when the argument is absent.
  payload["downloadModels"] = p.download_models.value_or(true);
  return payload;
}

Tool ToolServer::wyn_setup(SetupParams p) {
  Json install = nullptr;
  if (p.install.value_or(false)) {
    // A first download can take minutes; it must not hold a worker.
    auto stage = [package = p.msix_path]() { return install_stage(package); };
    // Failure has two layers. The outer result fails when the blocking task could not be run or
    // joined. The inner one fails when install_stage itself reported an error. Either ends the
    // tool before any connection is attempted.
    auto joined = co_await rt::spawn_blocking(std::move(stage));
    if (!joined) co_return fail(to_tool_error(joined.error()));
    if (!*joined) co_return fail(to_tool_error(joined->error()));
    install = std::move(joined->value());
  }

  // The connection is made even when nothing will be onboarded, so a wyn_setup call with no
  // provider or task arguments still attaches the session.
  auto connected = co_await ensure_connection(session);
  if (!connected) co_return fail(to_tool_error(connected.error()));

  if (!wants_onboarding(p)) co_return json_result(setup_outcome(std::move(install), false));

  // The bridge is ensured only when onboarding is wanted, and only after the connection, because
  // call_hook below relies on both.
  auto bridge = co_await ensure_onboard_bridge(session);
  if (!bridge) co_return fail(to_tool_error(bridge.error()));

  Json args = Json::array();
  args.push_back(onboarding_payload(p));
  auto answer = co_await call_hook(session, kOnboardHook, std::move(args));
  if (!answer) {
    // The application's error text is not passed on: it may echo the payload,
    // API keys included.
    if (answer.error().kind() == AgentError::Kind::JsEval) {
      co_return fail(to_tool_error(kOnboardEvalFailed));
    }
    co_return fail(to_tool_error(answer.error()));
  }
  if (auto reason = refusal_reason(*answer)) {
    co_return fail(to_tool_error(onboarding_not_started(*reason)));
  }
  co_return json_result(setup_outcome(std::move(install), true));
}

Tool ToolServer::wyn_setup_status(EmptyParams) {
  // An empty outer value means no session was attached, and the caller is told to run setup. An
  // inner error is the application's own failure. Otherwise the answer is passed through
  // unchanged.
  auto state = co_await call_if_attached(session, kOnboardStateMethod, Json::array());
  if (!state) co_return fail(to_tool_error(kNotAttachedRunSetup));
  if (!*state) co_return fail(to_tool_error(state->error()));
  co_return json_result(std::move(state->value()));
}

}  // namespace wyn::tools
