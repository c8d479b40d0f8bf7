// Everything an in-process test of the session needs: the fake macOS
// programs first on PATH, a temporary shared folder, the fake agent's files,
// our standard error captured, a runtime, and short limits.
//
//   SessionHarness h;
//   h.app_running(false);
//   h.open_starts_agent();                 // a launch starts a fake agent
//   Session session(h.config());
//   auto answer = h.run(session_call(session, "ping", Json::array()));
//   h.log();  h.agent.call_methods();  h.open_runs();  h.shared_files();
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/fake_programs.hpp"
#include "support/scripted_agent.hpp"
#include "support/std_capture.hpp"
#include "wyn/session.hpp"

namespace wyn::test {

class SessionHarness {
 public:
  SessionHarness();
  ~SessionHarness();
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  // Limits short enough for tests, long enough for a python agent to start.
  SessionConfig config() const;

  // What the fake `pgrep` answers to the running check.
  void app_running(bool running);
  // The fake `open` starts a fake agent that reads whichever automation file
  // appears first.
  void open_starts_agent();
  // The fake `open` fails, as it does when the application is not installed.
  void open_fails();
  Calls open_runs() const { return fakes_.calls("open"); }
  Calls pgrep_runs() const { return fakes_.calls("pgrep"); }

  // What reached our standard error from the start of the harness until the
  // first call of log(); the capture ends there, and what it caught on
  // standard output (gtest's messages) is written out again.
  const std::string& log();
  // Names of the files in the shared folder.
  std::vector<std::string> shared_files() const;

  // Runs the task on the runtime and waits for its result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    start(std::move(task), out).get();
    return std::move(*out);
  }
  // Starts the task; its result is in `out` once the future is ready.
  template <class T>
  std::future<void> start(boost::asio::awaitable<T> task, std::optional<T>& out) {
    return boost::asio::co_spawn(
        runtime_.io(),
        [task = std::move(task), &out]() mutable -> boost::asio::awaitable<void> {
          out.emplace(co_await std::move(task));
        },
        boost::asio::use_future);
  }

 private:
  FakePrograms fakes_;

 public:
  const std::filesystem::path shared;
  const ScriptedAgentFiles agent;

 private:
  std::optional<StdCapture> capture_;
  std::string log_;
  rt::Runtime runtime_{4};
};

}  // namespace wyn::test
