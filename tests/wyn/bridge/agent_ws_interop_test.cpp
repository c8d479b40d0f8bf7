// The bridge against an agent built on Python's `websockets` library
// (Debian's python3-websockets), a WebSocket client that none of us wrote.
#include "wyn/bridge/agent_ws.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_printers.hpp"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace wyn {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

// Starts argv[0] as a path, with no PATH search, and returns nothing when posix_spawn fails. args
// points into argv's strings, so argv must outlive the call; the const_cast only fits the char*
// array posix_spawn takes.
std::optional<pid_t> spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  return pid;
}

// The exit status, or nothing when the process is still running at the limit
// (it is then killed).
std::optional<int> wait_exit(pid_t pid, std::chrono::steady_clock::duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A death by signal maps to 128 plus the signal number, so it cannot be mistaken for exit
      // status 0.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  // Reaping after the kill leaves no zombie process behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return std::nullopt;
}

bool python_has_websockets() {
  if (access(kPython, X_OK) != 0) return false;
  auto pid = spawn({kPython, "-c", "import websockets"});
  // The module counts as present only when the import exits with status 0 within 30 s.
  return pid && wait_exit(*pid, 30s) == 0;
}

TEST(AgentBridgeInterop, APythonWebsocketsAgentIsGreetedAndAnswersCalls) {
  if (!python_has_websockets()) GTEST_SKIP() << kPython << " with the websockets module is missing";
  const auto script = std::filesystem::path(__FILE__).parent_path() / "python_agent.py";

  // A short read limit: the agent's pings must keep its slow call alive.
  auto started = start_agent_ws(std::string(kToken), 20s, 300ms, 5s);
  ASSERT_TRUE(started) << started.error();
  auto agent =
      spawn({kPython, script.string(), std::to_string(started->port), std::string(kToken)});
  ASSERT_TRUE(agent);
  AgentHandle& handle = started->handle;

  auto route = wait_connected(handle, 20s);
  ASSERT_TRUE(route) << format_agent_error(route.error());
  EXPECT_EQ(*route, "python");

  const Json args = Json::parse(R"([1,"é\"",{"b":true,"a":null},[]])");
  auto echo = agent_call(handle, "echo", args, 20s);
  ASSERT_TRUE(echo) << format_agent_error(echo.error());
  // echo returns both the args it received and the raw frame text. The test therefore sees the
  // sorted keys and raw UTF-8 the bridge put on the wire, and the first call took id 1.
  EXPECT_EQ((*echo)["args"], args);
  EXPECT_EQ((*echo)["frame"],
            R"({"args":[1,"é\"",{"a":null,"b":true},[]],"id":1,"method":"echo","type":"call"})");

  auto slow = agent_call(handle, "slow", Json::array(), 20s);
  ASSERT_TRUE(slow) << format_agent_error(slow.error());
  EXPECT_EQ(*slow, "done");

  auto failed = agent_call(handle, "fail", Json::array(), 20s);
  ASSERT_FALSE(failed);
  // An ok:false answer from the agent becomes JsEval carrying its error text.
  EXPECT_EQ(failed.error(), AgentError::JsEval("python says no"));

  auto bye = agent_call(handle, "bye", Json::array(), 20s);
  ASSERT_TRUE(bye) << format_agent_error(bye.error());
  EXPECT_EQ(*bye, "bye");
  // After answering bye the script has to exit on its own with status 0.
  EXPECT_EQ(wait_exit(*agent, 20s), 0);
}

}  // namespace
}  // namespace wyn
