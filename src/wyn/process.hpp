// Child processes: argv vectors through posix_spawnp (never a shell), the
// null device as stdin, never our stdout (it carries only MCP messages), and
// only the three standard descriptors inherited. Whoever starts a child reaps
// it.
//
//   auto out = run_tool("hdiutil", {"attach", dmg});      // captured, waited
//   if (!out) return fail(out.error());                   // "hdiutil failed: …"
//   auto st = run_passthrough("open", {"-b", "com.wyn.ai"});  // stdout -> our stderr
//   auto dev = start_detached("pnpm", {"tauri", "dev"}, folder);  // not waited for
//
// All of these block their thread for as long as the child runs (except
// start_detached): call them from the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "wyn/agent_error.hpp"

namespace wyn {

// How a child ended.
struct ExitStatus {
  std::optional<int> code;  // its exit code; none when a signal ended it
  bool success() const { return code == 0; }
};

struct ToolOutput {
  std::string out;    // captured standard output
  std::string err;    // captured standard error
  ExitStatus status;  // always success in what run_tool returns
};

// Runs program (found through PATH) with args, both streams captured, and
// waits. Fails with "{program} failed to start: {error}" or
// "{program} failed: {first non-blank stderr line | unknown error}".
Result<ToolOutput, AgentError> run_tool(const std::string& program,
                                        const std::vector<std::string>& args);

// Like run_tool, but every end of the child is a value; the failure is the
// system's error text for a child that could not be started.
Result<ToolOutput, std::string> run_captured(const std::string& program,
                                             const std::vector<std::string>& args);

// Runs program with its stdout sent to our stderr and its stderr inherited,
// and waits. The failure is the system's error text when it cannot start.
Result<ExitStatus, std::string> run_passthrough(const std::string& program,
                                                const std::vector<std::string>& args);

// Starts program in folder cwd, stdout sent to our stderr, stderr inherited,
// and returns at once; a detached thread reaps it when it ends. The failure
// is the system's error text when it cannot start (also a cwd that cannot be
// entered).
Result<void, std::string> start_detached(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::string& cwd);

}  // namespace wyn
