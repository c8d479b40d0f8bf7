// Readiness waits for the application's agent hooks and onboarding bridge,
// and the plain hook call the tools use afterwards. Every ask and every hook
// call is a session call, so it connects (attach or launch) when needed.
//
//   if (auto ready = co_await ensure_agent_hooks(session); !ready) return ...;
//   auto plan = co_await call_hook(session, "__wyn_get_plan", Json::array());
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "base/result.hpp"
#include "json/json.hpp"
#include "wyn/session.hpp"

namespace wyn {

inline constexpr Duration kAgentHooksLimit = std::chrono::seconds(20);
inline constexpr Duration kOnboardBridgeLimit = std::chrono::seconds(30);
inline constexpr Duration kHookPollPause = std::chrono::milliseconds(700);

// true: the method answered JSON true in time; false: the deadline passed.
// The first ask is made at once; the deadline is tested only after an answer
// that is not true, then the wait pauses kHookPollPause and asks again.
boost::asio::awaitable<Result<bool, AgentError>> wait_for_hook(Session& session, std::string method,
                                                               Duration limit);
// The limits are fixed in production; tests pass short ones.
boost::asio::awaitable<Result<void, AgentError>> ensure_agent_hooks(
    Session& session, Duration limit = kAgentHooksLimit);
boost::asio::awaitable<Result<void, AgentError>> ensure_onboard_bridge(
    Session& session, Duration limit = kOnboardBridgeLimit);
boost::asio::awaitable<Result<Json, AgentError>> call_hook(Session& session, std::string hook,
                                                           Json args);

}  // namespace wyn
