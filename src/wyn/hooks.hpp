// Readiness waits for the application's agent hooks and onboarding bridge,
// and the plain hook call the tools use afterwards.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "json/json.hpp"
#include "runtime/result.hpp"
#include "wyn/session.hpp"

namespace wyn {

// true: the method answered JSON true in time; false: the deadline passed.
boost::asio::awaitable<Result<bool, AgentError>> wait_for_hook(Session& session, std::string method,
                                                               Duration limit);
boost::asio::awaitable<Result<void, AgentError>> ensure_agent_hooks(Session& session);
boost::asio::awaitable<Result<void, AgentError>> ensure_onboard_bridge(Session& session);
boost::asio::awaitable<Result<Json, AgentError>> call_hook(Session& session, std::string hook,
                                                           Json args);

}  // namespace wyn
