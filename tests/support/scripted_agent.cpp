/*
 * Starts the fake agent as a python3 child and reads back the files it leaves in one folder. The
 * test writes a script file there beforehand; the agent appends to a frame log and a record log.
 * The same three paths reach the agent through WYN_FAKE_AGENT_* variables. They are set either in
 * the child environment built here or, via env(), for an agent that a fake `open` starts, so both
 * sides agree on the names. Readers parse the logs line by line after the fact.
 */
#include "support/scripted_agent.hpp"

#include <fstream>
#include <stdexcept>

#include "json/json.hpp"

namespace wyn::test {
namespace {

// ServerProcess uses posix_spawn, which does not search PATH, so the interpreter needs a full
// path.
constexpr const char* kPython = "/usr/bin/python3";

std::filesystem::path script_path(const std::filesystem::path& dir) { return dir / "script.json"; }
std::filesystem::path log_path(const std::filesystem::path& dir) { return dir / "frames.log"; }
std::filesystem::path record_path(const std::filesystem::path& dir) { return dir / "records.log"; }

ProcessOptions agent_options(const ScriptedAgentFiles& files,
                             const std::filesystem::path& shared_dir, const std::string& file) {
  ProcessOptions options;
  options.binary = kPython;
  options.args = {scripted_agent_program()};
  if (!file.empty()) options.args.insert(options.args.end(), {"--file", file});
  // TMPDIR and HOME point at the agent folder, and the WYN_FAKE_AGENT_* entries replace any
  // same-named entries.
  options.env = test_env(files.dir(), files.env(shared_dir));
  return options;
}

}  // namespace

std::string scripted_agent_program() { return std::string(WYN_TEST_FAKES_DIR) + "/fake_agent.py"; }

ScriptedAgentFiles::ScriptedAgentFiles(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
}

void ScriptedAgentFiles::write_script(std::string_view json) const {
  std::ofstream(script_path(dir_), std::ios::binary | std::ios::trunc) << json;
}

std::vector<std::string> ScriptedAgentFiles::frames() const { return read_lines(log_path(dir_)); }

std::vector<std::string> ScriptedAgentFiles::calls() const {
  std::vector<std::string> out;
  for (auto& f : frames()) {
    auto v = json::read(f);
    // Lines that fail to parse or are not objects are skipped silently.
    if (v && v->is_object() && v->value("type", "") == "call") out.push_back(f);
  }
  return out;
}

std::vector<std::string> ScriptedAgentFiles::call_methods() const {
  std::vector<std::string> out;
  // calls() kept only lines that parse, so the read result is present here.
  for (auto& f : calls()) out.push_back(json::read(f)->value("method", ""));
  return out;
}

std::vector<AgentFileRecord> ScriptedAgentFiles::records() const {
  std::vector<AgentFileRecord> out;
  for (auto& line : read_lines(record_path(dir_))) {
    auto v = json::read(line);
    // Unlike calls(), a bad record line throws; at() also throws when a key is missing.
    if (!v) throw std::runtime_error("unreadable agent record: " + line);
    out.push_back({v->at("file").get<std::string>(), v->at("content").get<std::string>(),
                   v->at("mode").get<int>()});
  }
  return out;
}

std::vector<std::string> ScriptedAgentFiles::env(const std::filesystem::path& shared_dir) const {
  return {
      "WYN_FAKE_AGENT_SHARED_DIR=" + shared_dir.string(),
      "WYN_FAKE_AGENT_SCRIPT=" + script_path(dir_).string(),
      "WYN_FAKE_AGENT_LOG=" + log_path(dir_).string(),
      "WYN_FAKE_AGENT_RECORD=" + record_path(dir_).string(),
      "WYN_FAKE_AGENT_MAX_SECONDS=60",
  };
}

ScriptedAgent::ScriptedAgent(const ScriptedAgentFiles& files,
                             const std::filesystem::path& shared_dir, std::string file)
    : process_(agent_options(files, shared_dir, file)) {
  // A failed spawn throws with ServerProcess's reason, so a constructed agent has always started.
  if (!process_.started()) throw std::runtime_error("fake agent: " + process_.start_error());
}

}  // namespace wyn::test
