// The fake application agent (tests/fakes/fake_agent.py) and the files it
// writes, for tests of the session and of the tools.
//
//   ScriptedAgentFiles files(tmp.path() / "agent");
//   files.write_script(R"({"agentops_ready":[{"value":false},{"value":true}]})");
//   ScriptedAgent agent(files, shared_dir);        // the application "already running"
//   ...
//   files.calls();    // every call frame it received, byte for byte
//   files.records();  // every automation file it read: name, bytes, mode
//
// An agent that a fake `open` starts reads the same settings from the
// environment: files.env(shared_dir).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/server_process.hpp"

namespace wyn::test {

std::string scripted_agent_program();

struct AgentFileRecord {
  std::string file;     // name of the automation file read
  std::string content;  // its bytes
  int mode = 0;         // its permission bits
};

class ScriptedAgentFiles {
 public:
  // Creates dir; the script, log and record files live in it.
  explicit ScriptedAgentFiles(std::filesystem::path dir);

  void write_script(std::string_view json) const;

  // Every text frame received, in order (the ready frames included).
  std::vector<std::string> frames() const;
  // Only the call frames.
  std::vector<std::string> calls() const;
  // The method of each call frame, in order.
  std::vector<std::string> call_methods() const;
  std::vector<AgentFileRecord> records() const;

  // WYN_FAKE_AGENT_* settings ("NAME=value") naming these files.
  std::vector<std::string> env(const std::filesystem::path& shared_dir) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// A fake agent started by the test; `file` empty: it reads whichever
// automation file appears first. Killed and reaped when the value goes.
class ScriptedAgent {
 public:
  ScriptedAgent(const ScriptedAgentFiles& files, const std::filesystem::path& shared_dir,
                std::string file = "");

 private:
  ServerProcess process_;
};

}  // namespace wyn::test
