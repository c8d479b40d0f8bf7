// Listing the tools must not wait behind slow tool calls: with 64 calls of
// wyn_get_plan in flight (the agent holds every hook answer for 100 ms, so
// they queue at the bridge for seconds), tools/list is timed again and
// again. Target: every listing answers within 5 ms.
#include <cstdio>
#include <exception>

#include "bench_support.hpp"

namespace wyn::bench {
namespace {

int run() {
  constexpr int kSlowCalls = 64;
  constexpr auto kHookDelay = 100ms;
  constexpr auto kSampling = 3s;
  // Tests running beside the benchmark would read or remove our file.
  test::SharedFolderLock lock;
  fs::create_directories(kSharedDir);
  fs::remove(kAttachFile);
  fs::path tmp = make_temp_dir();

  Agent agent([&](const std::string& method) {
    return method == "__wyn_get_plan" ? Clock::duration(kHookDelay) : Clock::duration::zero();
  });
  agent.serve_from_attach_file();
  ServerChild server(server_env(tmp));
  server.initialize();

  const Json call = {{"name", "wyn_get_plan"}, {"arguments", Json::object()}};
  server.call("tools/call", call);  // attaches
  for (int i = 0; i < 20; ++i) server.call("tools/list", Json::object());

  std::vector<std::int64_t> slow;
  for (int i = 0; i < kSlowCalls; ++i) slow.push_back(server.request("tools/call", call));
  std::this_thread::sleep_for(20ms);

  std::vector<double> list_us;
  auto stop = Clock::now() + kSampling;
  while (Clock::now() < stop) {
    auto start = Clock::now();
    auto answer = server.wait(server.request("tools/list", Json::object()));
    if (!answer.message.contains("result")) throw std::runtime_error("tools/list failed");
    list_us.push_back(micros(answer.at - start));
    std::this_thread::sleep_for(2ms);
  }
  int still_in_flight = 0;
  for (auto id : slow) still_in_flight += server.answered(id) ? 0 : 1;

  auto drain_start = Clock::now();
  for (auto id : slow) {
    auto answer = server.wait(id);
    if (!answer.message.contains("result")) throw std::runtime_error("a slow call failed");
  }
  auto drained = Clock::now() - drain_start;

  Summary list(list_us);
  auto over_5ms = [](double us) { return us > 5000; };
  auto over = std::count_if(list.us.begin(), list.us.end(), over_5ms);
  std::printf(
      "slow calls sent: %d, still in flight when sampling ended: %d "
      "(all done %.1f s later)\n",
      kSlowCalls, still_in_flight, std::chrono::duration<double>(drained).count());
  std::printf("tools/list under load  %s\n", list.line().c_str());
  std::printf("listings over 5 ms: %td of %zu\n", over, list.us.size());
  fs::remove_all(tmp);
  return 0;
}

}  // namespace
}  // namespace wyn::bench

int main() {
  try {
    return wyn::bench::run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
}
