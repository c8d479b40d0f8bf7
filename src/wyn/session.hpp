// The server's one link to the running application: at most one live bridge,
// and the establishment that makes one (attach to a running application or
// launch it, announce the bridge through an automation file, wait for the
// agent).
//
//   Session session;                                  // empty; nothing runs
//   auto r = co_await session_call(session, "__wyn_get_plan", Json::array());
//
// Every operation is a coroutine; its blocking steps run on the blocking
// pool. Waiters for the session lock are served first come, first served.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "json/json.hpp"
#include "runtime/runtime.hpp"
#include "wyn/bridge/agent_ws.hpp"

namespace wyn {

// Fixed in production; tests pass a temporary shared folder and short limits.
struct SessionConfig {
  std::filesystem::path shared_dir = "/Users/Shared";
  Duration connect_timeout = std::chrono::seconds(150);
  Duration io_timeout = std::chrono::seconds(30);
  Duration reconnect_timeout = std::chrono::seconds(8);
  Duration attach_wait = std::chrono::seconds(20);
  Duration launch_wait = std::chrono::seconds(120);
};

class Session {
 public:
  explicit Session(SessionConfig config = {}) : config_(std::move(config)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const SessionConfig& config() const { return config_; }
  rt::AsyncMutex& lock() { return lock_; }
  // Guarded by lock().
  std::optional<AgentHandle>& connection() { return connection_; }

 private:
  SessionConfig config_;
  rt::AsyncMutex lock_;
  std::optional<AgentHandle> connection_;
};

boost::asio::awaitable<Result<AgentHandle, AgentError>> ensure_connection(Session& session);

boost::asio::awaitable<Result<Json, AgentError>> session_call(Session& session, std::string method,
                                                              Json args);

// nullopt: not attached (nothing was started, written or launched).
boost::asio::awaitable<std::optional<Result<Json, AgentError>>> call_if_attached(Session& session,
                                                                                 std::string method,
                                                                                 Json args);

// nullopt: attached, already attached, or the application is not running.
boost::asio::awaitable<std::optional<AgentError>> attach_if_running(Session& session);

// For the end of the process: removes the automation files this process
// wrote and has not removed yet, each only while it still holds the token
// this process put in it (another server may have replaced it since), and
// writes none from then on, so that none is left once the process is gone.
// An establishment that comes later fails to write its file.
void remove_own_automation_files();

// The pieces of an establishment, offered on their own so that their exact
// form can be checked.

// 32 lower-case hexadecimal digits: first, then second, each zero-padded.
std::string format_session_token(std::uint64_t first, std::uint64_t second);
// A fresh token from the operating system's secure random source.
std::string make_session_token();
// Writes {"automation":true,"token":…,"ws_port":…} owner-only, atomically,
// never through a symbolic link. The error is the system's description.
Result<std::filesystem::path, std::string> write_automation_file(const std::filesystem::path& path,
                                                                 std::uint16_t port,
                                                                 const std::string& token);

}  // namespace wyn
