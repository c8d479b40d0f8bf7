// The built server with the fake application agent behind it, driven the
// way an MCP host drives it. The agent answers from a script and logs every
// frame it receives, so a test can read exactly what the server sent.
//
//   ToolHarness h(HarnessOptions().with_script({{"__wyn_get_plan", {{{"value", 7}}}}}));
//   Json answer = h.call("wyn_get_plan", Json::object());
//   EXPECT_EQ(h.calls().back().method, "__wyn_get_plan");
//
// Launch mode (the default): the fake `pgrep` says the application is not
// running and the fake `open` starts the agent. Attach mode: `pgrep` says it
// runs and the harness starts the agent itself. Every answer is checked
// against the MCP schema of the negotiated version when the harness ends.
// One harness at a time per machine: it holds a lock on the shared folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/fake_programs.hpp"
#include "support/schema_check.hpp"
#include "support/server_process.hpp"
#include "support/shared_folder_lock.hpp"

namespace wyn::test {

namespace fs = std::filesystem;

inline const fs::path kSharedDir = "/Users/Shared";
inline const fs::path kLaunchFile = kSharedDir / "wyn_automation.json";
inline const fs::path kAttachFile = kSharedDir / "wyn_automation_attach.json";

enum class AgentMode {
  launched,  // `open` starts the agent
  attached,  // the application already runs; the harness starts the agent
  absent,    // the application runs (per `pgrep`) but no agent ever connects
  none,      // not running and `open` starts nothing
};

struct HarnessOptions {
  AgentMode mode = AgentMode::launched;
  Json script = Json::object();  // method -> list of responses (see tests/fakes)
  std::optional<std::string> route;
  std::vector<std::string> env;  // extra "NAME=value" for the server
  std::string protocol = "2025-06-18";
  // Launched mode: the agent starts this long after `open`, as a slow
  // application would.
  std::chrono::seconds agent_delay{0};

  HarnessOptions& with_mode(AgentMode m) {
    mode = m;
    return *this;
  }
  HarnessOptions& with_script(Json s) {
    script = std::move(s);
    return *this;
  }
  HarnessOptions& with_route(std::string r) {
    route = std::move(r);
    return *this;
  }
  HarnessOptions& with_env(std::vector<std::string> e) {
    env = std::move(e);
    return *this;
  }
  HarnessOptions& with_protocol(std::string p) {
    protocol = std::move(p);
    return *this;
  }
  HarnessOptions& with_agent_delay(std::chrono::seconds d) {
    agent_delay = d;
    return *this;
  }
};

// One call frame the agent received, with the raw text of its `args`.
struct CallFrame {
  std::string method;
  std::string args;  // exactly as sent
  std::uint64_t id = 0;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What one server runs against: a temporary folder of its own (TMPDIR and
// HOME), the fake programs first on PATH and the fake agent's settings, with
// no automation file left over in the shared folder. Hold a SharedFolderLock
// while it lives.
class FakeMachine {
 public:
  explicit FakeMachine(const HarnessOptions& options) {
    std::string pattern = (fs::temp_directory_path() / "wyn-e2e-XXXXXX").string();
    tmp_ = ::mkdtemp(pattern.data());
    fs::create_directories(kSharedDir);
    std::error_code ec;
    fs::remove(kLaunchFile, ec);
    fs::remove(kAttachFile, ec);

    { std::ofstream(tmp_ / "script.json") << options.script.dump(); }
    agent_env_ = {
        "WYN_FAKE_AGENT_SHARED_DIR=" + kSharedDir.string(),
        "WYN_FAKE_AGENT_SCRIPT=" + (tmp_ / "script.json").string(),
        "WYN_FAKE_AGENT_LOG=" + frames_path().string(),
        "WYN_FAKE_AGENT_RECORD=" + record_path().string(),
        "WYN_FAKE_AGENT_MAX_SECONDS=120",
    };
    if (options.route) agent_env_.push_back("WYN_FAKE_AGENT_ROUTE=" + *options.route);

    std::vector<std::string> extra = {"WYN_FAKE_LOG_DIR=" + fake_log_dir().string()};
    fs::create_directories(fake_log_dir());
    bool running = options.mode == AgentMode::attached || options.mode == AgentMode::absent;
    extra.push_back(std::string("WYN_FAKE_RUNNING=") + (running ? "1" : "0"));
    if (options.mode == AgentMode::launched) {
      std::string delay;
      if (options.agent_delay.count() > 0) {
        delay = "sleep " + std::to_string(options.agent_delay.count()) + "; ";
      }
      extra.push_back("WYN_FAKE_OPEN_AGENT=" + delay + "exec /usr/bin/python3 " + agent_script() +
                      " --file wyn_automation.json");
      extra.insert(extra.end(), agent_env_.begin(), agent_env_.end());
    }
    extra.insert(extra.end(), options.env.begin(), options.env.end());
    server_env_ = test_env(tmp_, extra);
    agent_env_ = test_env(tmp_, agent_env_);
  }

  ~FakeMachine() {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // The server's whole environment.
  const std::vector<std::string>& server_env() const { return server_env_; }
  // The whole environment of an agent the test starts itself (attach mode).
  const std::vector<std::string>& agent_env() const { return agent_env_; }

  const fs::path& tmp() const { return tmp_; }
  // Every frame the agent received, one per line.
  fs::path frames_path() const { return tmp_ / "frames.log"; }
  // One line per automation file the agent read.
  fs::path record_path() const { return tmp_ / "record.log"; }
  // Where the fake programs record how they were started.
  fs::path fake_log_dir() const { return tmp_ / "fakes"; }
  static std::string agent_script() { return std::string(WYN_TEST_FAKES_DIR) + "/fake_agent.py"; }

 private:
  fs::path tmp_;
  std::vector<std::string> server_env_;
  std::vector<std::string> agent_env_;
};

class ToolHarness {
 public:
  explicit ToolHarness(HarnessOptions options = {})
      : options_(std::move(options)), machine_(options_) {
    server_ = std::make_unique<ServerProcess>(
        ProcessOptions{.binary = WYN_MCP_BINARY, .args = {}, .env = machine_.server_env()});

    if (options_.mode == AgentMode::attached) {
      agent_ = std::make_unique<ServerProcess>(ProcessOptions{
          .binary = "/usr/bin/python3",
          .args = {FakeMachine::agent_script(), "--file", "wyn_automation_attach.json"},
          .env = machine_.agent_env()});
    }
    initialize();
  }

  ~ToolHarness() {
    server_->close_stdin();
    auto status = server_->wait_exit(std::chrono::seconds(10));
    if (!status) {
      ADD_FAILURE() << "the server did not exit";
    } else {
      EXPECT_EQ(*status, expected_end_)
          << describe(*status) << "\nstderr: " << server_->stderr_text();
    }
    EXPECT_EQ(schema_.check(), "");
  }

  ToolHarness(const ToolHarness&) = delete;
  ToolHarness& operator=(const ToolHarness&) = delete;

  // Sends tools/call and returns the whole response message.
  Json call(const std::string& tool, const Json& arguments,
            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    Json params = {{"name", tool}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    return request("tools/call", params, timeout);
  }

  Json request(const std::string& method, const Json& params,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    int id = next_id_++;
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    EXPECT_TRUE(server_->send_line(message.dump()));
    auto line = server_->read_line(timeout);
    if (!line) {
      ADD_FAILURE() << "no answer to " << message.dump() << "\nstderr: " << server_->stderr_text();
      return Json();
    }
    auto answer = json::read(*line);
    if (!answer) {
      ADD_FAILURE() << "unreadable answer: " << *line;
      return Json();
    }
    EXPECT_EQ((*answer)["id"], id) << *line;
    bool is_result = answer->contains("result");
    schema_.add(options_.protocol, *line,
                is_result && method == "tools/call" ? "CallToolResult" : "");
    return std::move(*answer);
  }

  // The frames the agent received so far, in order (the ready frame and every
  // call frame).
  std::vector<std::string> frames() const { return read_lines(machine_.frames_path()); }

  std::vector<CallFrame> calls() const {
    std::vector<CallFrame> out;
    for (const auto& text : frames()) {
      auto frame = json::read(text);
      if (!frame || (*frame)["type"] != "call") continue;
      // The frame is written with sorted keys: {"args":…,"id":…,"method":…,"type":"call"}.
      const std::string head = "{\"args\":";
      auto tail = text.rfind(",\"id\":");
      CallFrame call{(*frame)["method"].get<std::string>(), "",
                     (*frame)["id"].get<std::uint64_t>()};
      if (text.rfind(head, 0) == 0 && tail != std::string::npos) {
        call.args = text.substr(head.size(), tail - head.size());
      }
      out.push_back(std::move(call));
    }
    return out;
  }

  std::vector<std::string> methods_since(std::size_t first) const {
    std::vector<std::string> out;
    auto all = calls();
    for (std::size_t i = first; i < all.size(); ++i) out.push_back(all[i].method);
    return out;
  }

  // What the agent read: one {"file", "content", "mode"} object per file.
  std::vector<Json> automation_files_read() const {
    std::vector<Json> out;
    for (const auto& line : read_lines(machine_.record_path())) {
      if (auto v = json::read(line)) out.push_back(*v);
    }
    return out;
  }

  // The argument lines a fake program was started with.
  std::vector<std::string> invocations(const std::string& program) const {
    return read_lines(machine_.fake_log_dir() / (program + ".log"));
  }
  // How each of those invocations was started.
  std::vector<FakeProc> procs(const std::string& program) const {
    return read_procs(machine_.fake_log_dir(), program);
  }

  // For a test that ends the server itself (by a signal): how the destructor
  // expects it to have ended. By default: exit status 0 once input is closed.
  void expect_end(ExitStatus status) { expected_end_ = status; }

  std::string server_stderr() { return server_->stderr_text(); }
  ServerProcess& server() { return *server_; }
  const fs::path& tmp() const { return machine_.tmp(); }

 private:
  void initialize() {
    Json params = {{"protocolVersion", options_.protocol},
                   {"capabilities", Json::object()},
                   {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}};
    Json answer = request("initialize", params, std::chrono::seconds(10));
    EXPECT_EQ(answer["result"]["protocolVersion"], options_.protocol) << answer.dump();
    EXPECT_TRUE(server_->send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  }

  SharedFolderLock lock_;
  HarnessOptions options_;
  FakeMachine machine_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<ServerProcess> agent_;
  SchemaBatch schema_;
  int next_id_ = 1;
  ExitStatus expected_end_{true, 0, 0};
};

// The one text of a successful tools/call answer.
inline std::string result_text(const Json& answer) {
  const Json& content = answer["result"]["content"];
  if (!content.is_array() || content.size() != 1) return "<no single content item>";
  return content[0].value("text", "<no text>");
}

}  // namespace wyn::test
