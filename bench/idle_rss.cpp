// Resident memory of an idle wyn-mcp after the initialize handshake (and
// after one tools/list), read from /proc/<pid>/status.
//
//   bench_idle_rss [runs]     (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"

namespace {

// Scans whitespace-separated words and skips the rest of the line after any word other than
// VmRSS:. The value is in kB as the kernel prints it; -1 means the file or key was not found, as
// on systems without /proc.
long vm_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    std::getline(status, key);
  }
  return -1;
}

// Upper middle of the sorted copy, so with 10 runs it is index 5. Needs at least one sample.
long median(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  std::vector<long> after_init, after_list;
  for (int i = 0; i < runs; ++i) {
    bench::Child child(WYN_MCP_BINARY);
    if (!child.ok() || !child.send(bench::kInitialize)) return 1;
    child.read_line();
    child.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // Measured 300 ms after the notification, while the server has nothing further to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    after_init.push_back(vm_rss_kib(child.pid()));
    child.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    child.read_line();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    after_list.push_back(vm_rss_kib(child.pid()));
    child.close_stdin();
    child.wait();
  }
  // Only the first sample is checked; -1 there means /proc could not be read.
  if (after_init.front() < 0) {
    std::fprintf(stderr, "no /proc/<pid>/status here\n");
    return 1;
  }
  auto init = median(after_init), list = median(after_list);
  std::printf("idle VmRSS, median of %d runs (%u hardware threads)\n", runs,
              std::thread::hardware_concurrency());
  std::printf("  after initialize   %ld KiB (%.2f MiB, target <= 7 MiB)\n", init, init / 1024.0);
  std::printf("  after tools/list   %ld KiB (%.2f MiB)\n", list, list / 1024.0);
  return 0;
}
