// Serves a Handler over a line transport: the handshake, then one coroutine
// per request on the runtime, answers written in the order they finish,
// cancellation, and the drain when input ends.
//
//   auto service = mcp::serve(handler, stdin_lines, stdout_lines, rt.executor());
//   if (!service) return report(service.error());         // handshake failed
//   auto end = service->wait();                            // until input ends
//
// Threads: the thread that calls serve() and wait() reads the input, runs the
// handshake and answers every request that needs no tool at once; tools/call
// requests run as coroutines on `executor`, and their answers are written by
// a writer thread of the service's own. Input is not read while more than a
// few MiB of answers wait to be written.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "mcp/handler.hpp"
#include "mcp/report.hpp"
#include "mcp/transport.hpp"

namespace wyn::mcp {

struct ServeOptions {
  // How long answers still being worked on are waited for once input ends.
  Duration drain = std::chrono::seconds(5);
};

class RunningService {
 public:
  struct State;
  explicit RunningService(std::shared_ptr<State> state);
  RunningService(RunningService&&) noexcept;
  RunningService& operator=(RunningService&&) noexcept;
  ~RunningService();

  // Serves requests until the input ends, drains, and closes the transport.
  Result<void, ServiceError> wait();

 private:
  std::shared_ptr<State> state_;
};

// Reads until the handshake completes; fails when the input ends first, when
// a notification or response arrives first, or when an answer cannot be
// written.
Result<RunningService, ServiceError> serve(Handler& handler, std::shared_ptr<LineSource> input,
                                           std::shared_ptr<LineSink> output,
                                           boost::asio::any_io_executor executor,
                                           ServeOptions options = {});

}  // namespace wyn::mcp
