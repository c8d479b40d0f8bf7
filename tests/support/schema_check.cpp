/*
 * Sends batches of server messages to a node validator script and turns its answers into a text
 * report. SchemaBatch::add parses each line into a Case, or records why the line is unreadable.
 * check() moves all cases out and builds one JSON array of {version, message, definition} objects.
 * It passes that array to run_node_script, which writes the input to a temporary file, spawns node
 * with stdin and stdout redirected to temporary files, and returns what node printed. Verdicts
 * come back as an array paired with the sent cases by position, so the order of the input array is
 * the contract.
 */
#include "support/schema_check.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace wyn::test {
namespace {

// mkstemp creates the file and it is closed at once, so the path exists; run_node_script opens the
// output path without O_CREAT and relies on that. The folder falls back to /tmp when TMPDIR is
// unset or empty.
std::string temp_path(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  int fd = ::mkstemp(pattern.data());
  if (fd >= 0) ::close(fd);
  return pattern;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string run_validator(const std::string& input, bool& ok) {
  return run_node_script("validate_mcp.mjs", {WYN_TEST_SCHEMA_DIR}, input, ok);
}

}  // namespace

std::string run_node_script(const std::string& script, const std::vector<std::string>& args,
                            const std::string& input, bool& ok) {
  // Set false first, so every path below reports failure except a zero exit of node.
  ok = false;
  auto in_path = temp_path("node-in");
  auto out_path = temp_path("node-out");
  {
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0600);
  // posix_spawnp searches PATH for node; the script path comes from WYN_TEST_NODE_DIR and the
  // caller's arguments follow it.
  std::vector<std::string> words = {"node", std::string(WYN_TEST_NODE_DIR) + "/" + script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string result;
  if (rc != 0) {
    result = "validator: cannot start node";
  } else {
    int status = 0;
    // Retry waitpid when a signal interrupts it; the output file is read only after the child has
    // ended, so it is complete.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result = slurp(out_path);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ok = true;
    } else {
      result = "validator: node failed (did `npm ci` run in tests/node?) " + result;
    }
  }
  ::unlink(in_path.c_str());
  ::unlink(out_path.c_str());
  return result;
}

// A line that fails to parse is still kept, with a null message and a reason, so check() reports
// it without sending it to node.
void SchemaBatch::add(std::string version, std::string_view message, std::string definition) {
  auto parsed = json::read(message);
  if (!parsed) {
    cases_.push_back({std::move(version), Json(), std::move(definition),
                      "not JSON (" + parsed.error() + "): " + std::string(message)});
    return;
  }
  cases_.push_back({std::move(version), std::move(*parsed), std::move(definition), ""});
}

void SchemaBatch::add_value(std::string version, Json message, std::string definition) {
  cases_.push_back({std::move(version), std::move(message), std::move(definition), ""});
}

std::string SchemaBatch::check() {
  // Moving out and then clearing leaves the batch empty even when the validator fails, because a
  // moved-from vector is only valid, not guaranteed empty.
  auto cases = std::move(cases_);
  cases_.clear();
  std::string report;
  Json input = Json::array();
  // Pointers into the local `cases`, which is not modified again; entry i here pairs with verdict
  // i.
  std::vector<const Case*> sent;
  for (const auto& c : cases) {
    if (!c.unreadable.empty()) {
      report += "[" + c.version + "] " + c.unreadable + "\n";
      continue;
    }
    Json one = {{"version", c.version}, {"message", c.message}};
    if (!c.definition.empty()) one["definition"] = c.definition;
    input.push_back(std::move(one));
    sent.push_back(&c);
  }
  // No readable case: no node run. The report then holds only the unreadable lines, or is "" for
  // an empty batch.
  if (sent.empty()) return report;
  bool ok = false;
  auto out = run_validator(json::write_compact(input), ok);
  if (!ok) return report + out + "\n";
  auto verdicts = json::read(out);
  // A count mismatch would pair verdicts with the wrong cases, so the whole answer is reported
  // instead.
  if (!verdicts || !verdicts->is_array() || verdicts->size() != sent.size()) {
    return report + "validator: unreadable answer: " + out + "\n";
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto& v = (*verdicts)[i];
    // A verdict without "ok", or with it false, counts as invalid. Example: verdicts [ok, not ok,
    // ok] for three sent cases give one paragraph, for sent[1].
    if (v.value("ok", false)) continue;
    const auto& c = *sent[i];
    report += "[" + c.version + (c.definition.empty() ? "" : " " + c.definition) + "] " +
              json::write_compact(c.message) + "\n";
    // String errors are printed as they are, others as compact JSON, each indented four spaces.
    for (const auto& e : v.value("errors", Json::array())) {
      report += "    " + (e.is_string() ? e.get<std::string>() : json::write_compact(e)) + "\n";
    }
  }
  return report;
}

std::string check_message(std::string version, std::string_view message, std::string definition) {
  SchemaBatch batch;
  batch.add(std::move(version), message, std::move(definition));
  return batch.check();
}

}  // namespace wyn::test
