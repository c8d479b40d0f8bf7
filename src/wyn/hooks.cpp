/*
 * Polls the application over a session until a named readiness method answers true, and turns a
 * timeout into the error text the clients expect. ensure_agent_hooks and ensure_onboard_bridge
 * each pair a method name with its text and go through ensure_ready to wait_for_hook. call_hook
 * forwards any other call unchanged.
 */
#include "wyn/hooks.hpp"

#include <string_view>
#include <utility>

#include "base/duration.hpp"

namespace wyn {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kAgentHooksMethod = "agentops_ready";
constexpr std::string_view kOnboardBridgeMethod = "onboard_ready";

// The application and the clients match these texts byte for byte, the
// package name "MSIX" included.
constexpr std::string_view kAgentHooksMissing =
    "connected WYN lacks the agent hooks (__wyn_get_plan/__wyn_run_pipeline) — the installed "
    "build predates wyn-mcp; rebuild + reinstall the MSIX";
constexpr std::string_view kOnboardBridgeMissing =
    "WYN's onboarding bridge never came up (__wyn_onboard_ready) — is the app still on its "
    "startup screens?";

// Three outcomes: a session error is passed on as it is, a timed-out wait becomes
// AgentError::Other carrying missing_text, and a true answer gives an empty success.
asio::awaitable<Result<void, AgentError>> ensure_ready(Session& session, std::string_view method,
                                                       Duration limit,
                                                       std::string_view missing_text) {
  auto ready = co_await wait_for_hook(session, std::string(method), limit);
  if (!ready) co_return fail(std::move(ready).error());
  if (!*ready) co_return fail(AgentError::Other(std::string(missing_text)));
  co_return Result<void, AgentError>{};
}

}  // namespace

asio::awaitable<Result<bool, AgentError>> wait_for_hook(Session& session, std::string method,
                                                        Duration limit) {
  // The deadline is fixed before the first ask, so time spent inside slow session calls counts
  // against the limit too.
  const auto deadline = deadline_after(limit);
  for (;;) {
    auto answer = co_await session_call(session, method, Json::array());
    if (!answer) co_return fail(std::move(answer).error());
    // Only the boolean true counts: "true", 1 or an object are not ready.
    if (answer->is_boolean() && answer->get<bool>()) co_return true;
    // Tested only after an answer, so one ask is always made even when the limit is already used
    // up.
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await rt::async_sleep(kHookPollPause);
  }
}

asio::awaitable<Result<void, AgentError>> ensure_agent_hooks(Session& session, Duration limit) {
  co_return co_await ensure_ready(session, kAgentHooksMethod, limit, kAgentHooksMissing);
}

asio::awaitable<Result<void, AgentError>> ensure_onboard_bridge(Session& session, Duration limit) {
  co_return co_await ensure_ready(session, kOnboardBridgeMethod, limit, kOnboardBridgeMissing);
}

asio::awaitable<Result<Json, AgentError>> call_hook(Session& session, std::string hook, Json args) {
  co_return co_await session_call(session, std::move(hook), std::move(args));
}

}  // namespace wyn
