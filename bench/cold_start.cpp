// Cold start: from spawning the process to reading its answer to initialize,
// for wyn-mcp and for a trivial program that answers one line, run
// alternately so that both see the same machine state.
//
//   bench_cold_start [runs [server [baseline]]]   (default 200 runs, the built
//   wyn-mcp and bench_trivial_answer beside this program)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double time_to_answer_ms(const std::string& path) {
  auto start = Clock::now();
  bench::Child child(path);
  if (!child.ok() || !child.send(bench::kInitialize)) return -1;
  auto line = child.read_line();
  auto elapsed = Clock::now() - start;
  if (line.find("\"id\":1") == std::string::npos) return -1;
  child.close_stdin();
  child.wait();
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string server = argc > 2 ? argv[2] : WYN_MCP_BINARY;
  const std::string trivial = argc > 3 ? argv[3] : bench::sibling(argv[0], "bench_trivial_answer");
  std::vector<double> server_ms, trivial_ms;
  // A few unmeasured runs warm the page cache for both binaries.
  for (int i = 0; i < 5; ++i) {
    time_to_answer_ms(server);
    time_to_answer_ms(trivial);
  }
  for (int i = 0; i < runs; ++i) {
    auto s = time_to_answer_ms(server);
    auto t = time_to_answer_ms(trivial);
    if (s < 0 || t < 0) {
      std::fprintf(stderr, "run %d failed (server %s, trivial %s)\n", i, server.c_str(),
                   trivial.c_str());
      return 1;
    }
    server_ms.push_back(s);
    trivial_ms.push_back(t);
  }
  auto sm = percentile(server_ms, 0.5), tm = percentile(trivial_ms, 0.5);
  std::printf("cold start to the initialize answer, %d runs each, alternating\n", runs);
  std::printf("  wyn-mcp  median %.3f ms  p10 %.3f  p90 %.3f\n", sm, percentile(server_ms, 0.1),
              percentile(server_ms, 0.9));
  std::printf("  trivial  median %.3f ms  p10 %.3f  p90 %.3f\n", tm, percentile(trivial_ms, 0.1),
              percentile(trivial_ms, 0.9));
  std::printf("  ratio of medians %.2fx (target <= 1.30x)\n", sm / tm);
  return 0;
}
