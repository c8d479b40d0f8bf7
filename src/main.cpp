// Process entry: the runtime, the start and stop lines, the MCP service over
// standard input and output, and the exit status. The command line is not
// read.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "base/result.hpp"
#include "base/write_all.hpp"
#include "mcp/report.hpp"
#include "mcp/server.hpp"
#include "mcp/transport.hpp"
#include "runtime/exit_signals.hpp"
#include "runtime/runtime.hpp"
#include "tools/tool_server.hpp"
#include "wyn/session.hpp"

namespace {

using namespace wyn;

constexpr std::string_view kStartLine = "[wyn-mcp] starting (stdio transport)\n";
constexpr std::string_view kStopLine = "[wyn-mcp] client disconnected \xE2\x80\x94 exiting\n";
// {}: the reason the runtime gave.
constexpr std::string_view kRuntimeFailed = "fatal error: Failed building the Runtime: {}\n";

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNoRuntime = 101;

// Nothing is left to tell of a report that cannot be written.
void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

Result<void, mcp::ServiceError> main_body(rt::Runtime& runtime) {
  write_stderr(kStartLine);
  // Never destroyed: request tasks and blocking steps may still use it until
  // the process ends, and the process ends without running destructors.
  auto* server = new tools::ToolServer();
  auto input =
      std::make_shared<mcp::FramedLineSource>(std::make_unique<mcp::FdByteSource>(STDIN_FILENO));
  auto output = std::make_shared<mcp::FdLineSink>(STDOUT_FILENO);
  auto service = mcp::serve(*server, std::move(input), std::move(output), runtime.executor());
  if (!service) return fail(std::move(service.error()));
  // The handshake needs no worker; the service gets them all.
  runtime.start_all_workers();
  auto ended = service->wait();
  if (!ended) return fail(std::move(ended.error()));
  write_stderr(kStopLine);
  return {};
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  // A host that ends us by a signal, even while a session is being set up,
  // must not find our token in the shared folder afterwards. Before the
  // runtime starts a thread, so that every thread inherits the blocked mask.
  rt::on_exit_signal(wyn::remove_own_automation_files);
  std::unique_ptr<rt::Runtime> runtime;
  try {
    // One worker proves the runtime can be built; starting the others waits
    // until the handshake is answered, so they do not slow the first answer.
    runtime = std::make_unique<rt::Runtime>(0, rt::Runtime::kFirstWorkerOnly);
  } catch (const std::exception& e) {
    write_stderr(format_text(kRuntimeFailed, e.what()));
    std::_Exit(kExitNoRuntime);
  }
  auto result = main_body(*runtime);
  // Stops the workers and waits for blocking steps already running.
  runtime->shutdown();
  // Only now: an application still starting reads its file until the wait
  // for it has returned.
  wyn::remove_own_automation_files();
  if (!result) write_stderr(mcp::format_report(result.error()));
  std::fflush(nullptr);
  // Detached bridge threads may still run: no static destructors.
  std::_Exit(result ? kExitOk : kExitFailed);
}
