// The bridge to the application's automation agent: a loopback WebSocket
// listener on a thread of its own (`wyn-ws-agent`) that greets the agent,
// then carries one call at a time with time limits, three attempts and
// reconnection.
//
//   auto started = start_agent_ws(token, 150s, 30s, 8s);   // handle + port
//   auto route = wait_connected(started->handle, 120s);    // once per bridge
//   auto answer = agent_call(started->handle, "ping", Json::array());
//
// Both calls block their thread: run them on the blocking pool, never on a
// runtime worker. This header pulls in no Beast.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "json/json.hpp"
#include "wyn/agent_error.hpp"

namespace wyn {

namespace bridge {
class RequestSender;  // closes the bridge's queue when the last copy goes
class ReadySlot;      // take-once receiver of the first-connection report
}  // namespace bridge

// A cheap, copyable handle on one bridge.
struct AgentHandle {
  std::shared_ptr<bridge::RequestSender> requests;
  std::shared_ptr<bridge::ReadySlot> ready_report;
};

struct StartedBridge {
  AgentHandle handle;
  std::uint16_t port = 0;
};

inline constexpr Duration kReplyTimeout = std::chrono::seconds(180);

// Binds 127.0.0.1:0 and starts the detached bridge thread. On failure the
// text is the system's description of the I/O error.
Result<StartedBridge, std::string> start_agent_ws(std::string token, Duration connect_timeout,
                                                  Duration io_timeout, Duration reconnect_timeout);

// Runs one application method. reply_timeout counts from the moment the
// bridge's queue took the request.
Result<Json, AgentError> agent_call(const AgentHandle& handle, std::string_view method,
                                    const Json& args, Duration reply_timeout = kReplyTimeout);

// Waits once for the outcome of the bridge's first connection; the value is
// the hello's route, if any.
Result<std::optional<std::string>, AgentError> wait_connected(const AgentHandle& handle,
                                                              Duration timeout);

}  // namespace wyn
