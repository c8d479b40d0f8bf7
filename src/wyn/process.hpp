// Child processes: argv vectors through posix_spawnp, the null device as
// stdin, never our stdout (it carries only MCP messages), and only the three
// standard descriptors inherited.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "wyn/agent_ws.hpp"

namespace wyn {

struct ToolOutput {
  std::string out;   // captured standard output
  std::string err;   // captured standard error
  int exit_code = 0; // meaningful when exited normally
};

// Runs program (found through PATH) with args, captures both streams and
// waits. Fails with "{program} failed to start: {error}" or
// "{program} failed: {first non-blank stderr line | unknown error}".
Result<ToolOutput, AgentError> run_tool(const std::string& program,
                                        const std::vector<std::string>& args);

}  // namespace wyn
