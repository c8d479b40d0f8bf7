/*
 * Sets up the fake programs, a shared folder and the agent's file set, removes fake settings so
 * each harness starts from the same defaults, and starts capturing the standard streams last.
 * log() ends the capture once, writes the captured stdout back out and keeps stderr. If log() is
 * never called, the destructor writes both back out.
 */
#include "support/session_harness.hpp"

#include <cstdio>

namespace wyn::test {

using namespace std::chrono_literals;

SessionHarness::SessionHarness()
    : shared(fakes_.scratch() / "shared"), agent(fakes_.scratch() / "agent") {
  std::filesystem::create_directories(shared);
  auto& env = fakes_.env();
  // Cleared so a harness starts without settings that change what the fakes do; app_running,
  // open_fails and open_starts_agent set some of them again.
  for (const char* name : {"WYN_MCP_APP_PATH", "WYN_MCP_DEV", "WYN_MCP_WYN_SRC", "WYN_FAKE_RUNNING",
                           "WYN_FAKE_OPEN_EXIT", "WYN_FAKE_OPEN_AGENT", "WYN_FAKE_SAY"}) {
    env.unset(name);
  }
  // An agent that the fake `open` starts inherits these.
  for (const auto& setting : agent.env(shared)) {
    const auto eq = setting.find('=');
    // Splits at the first '=', so a value that contains '=' stays whole.
    env.set(setting.substr(0, eq), setting.substr(eq + 1));
  }
  // Started after setup, so the capture catches only output from the test itself.
  capture_.emplace();
}

SessionHarness::~SessionHarness() {
  // log() already ended the capture and wrote stdout back out.
  if (!capture_) return;
  auto [out, err] = capture_->finish();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
}

SessionConfig SessionHarness::config() const {
  SessionConfig c;
  c.shared_dir = shared;
  c.connect_timeout = 10s;
  c.io_timeout = 5s;
  c.reconnect_timeout = 300ms;
  c.attach_wait = 10s;
  c.launch_wait = 10s;
  return c;
}

void SessionHarness::app_running(bool running) {
  fakes_.env().set("WYN_FAKE_RUNNING", running ? "1" : "0");
}

void SessionHarness::open_starts_agent() {
  fakes_.env().set("WYN_FAKE_OPEN_AGENT",
                   "exec /usr/bin/python3 '" + scripted_agent_program() + "'");
}

void SessionHarness::open_fails() { fakes_.env().set("WYN_FAKE_OPEN_EXIT", "1"); }

const std::string& SessionHarness::log() {
  if (capture_) {
    auto [out, err] = capture_->finish();
    capture_.reset();
    std::fwrite(out.data(), 1, out.size(), stdout);
    log_ = std::move(err);
  }
  return log_;
}

std::vector<std::string> SessionHarness::shared_files() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(shared)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

}  // namespace wyn::test
