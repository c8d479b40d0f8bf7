// What a project tool call costs on top of its unavoidable traffic. A call
// of wyn_get_plan over a live session makes four agent round trips (liveness
// ping, agentops_ready, ping, the hook) and one stdio round trip. The floor
// is measured in the same run: four bare WebSocket round trips between a
// plain Beast server and the same in-process agent, plus one stdio round
// trip of an MCP ping to the server. Target: tool call <= 2 x floor.
#include <cstdio>
#include <exception>

#include "bench_support.hpp"

namespace wyn::bench {
namespace {

// A WebSocket server with nothing behind it: it greets the agent and then
// sends one call frame at a time, as the bridge does.
class FloorServer {
 public:
  FloorServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), ws_(io_) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    acceptor_.accept(ws_.next_layer());
    ws_.accept();
    beast::flat_buffer hello;
    ws_.read(hello);
    ws_.text(true);
    ws_.write(asio::buffer(std::string(R"({"type":"ready"})")));
  }

  Clock::duration round_trip() {
    Json frame = {
        {"args", Json::array()}, {"id", ++id_}, {"method", "__wyn_get_plan"}, {"type", "call"}};
    std::string text = json::write_compact(frame);
    auto start = Clock::now();
    ws_.write(asio::buffer(text));
    beast::flat_buffer result;
    ws_.read(result);
    return Clock::now() - start;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  websocket::stream<tcp::socket> ws_;
  std::uint64_t id_ = 0;
};

int run() {
  constexpr int kWarmup = 50;
  constexpr int kRounds = 2000;
  // Tests running beside the benchmark would read or remove our file.
  test::SharedFolderLock lock;
  fs::create_directories(kSharedDir);
  fs::remove(kAttachFile);
  fs::path tmp = make_temp_dir();

  Agent app_agent;
  app_agent.serve_from_attach_file();
  ServerChild server(server_env(tmp));
  server.initialize();

  // Declared before the server it talks to, so it is joined after the
  // server has closed the connection.
  Agent floor_agent;
  FloorServer floor;
  floor_agent.serve_on(floor.port(), "");
  floor.accept();

  const Json call = {{"name", "wyn_get_plan"}, {"arguments", Json::object()}};
  auto timed = [&](const std::string& method, const Json& params) {
    auto start = Clock::now();
    auto answer = server.wait(server.request(method, params));
    if (answer.message.contains("error")) {
      throw std::runtime_error("unexpected error: " + json::write_compact(answer.message));
    }
    return answer.at - start;
  };

  // The first call attaches; it is not part of the figures.
  for (int i = 0; i < kWarmup; ++i) {
    timed("tools/call", call);
    timed("ping", Json::object());
    floor.round_trip();
  }
  std::size_t calls_before = app_agent.calls_answered();

  std::vector<double> tool_us, stdio_us, ws_us;
  for (int i = 0; i < kRounds; ++i) {
    tool_us.push_back(micros(timed("tools/call", call)));
    stdio_us.push_back(micros(timed("ping", Json::object())));
    for (int k = 0; k < 4; ++k) ws_us.push_back(micros(floor.round_trip()));
  }
  std::size_t agent_calls = app_agent.calls_answered() - calls_before;

  Summary tool(tool_us), stdio(stdio_us), ws(ws_us);
  double floor_p50 = 4 * ws.median() + stdio.median();
  std::printf("agent round trips per tool call: %.2f\n",
              static_cast<double>(agent_calls) / kRounds);
  std::printf("tool call (wyn_get_plan)      %s\n", tool.line().c_str());
  std::printf("stdio round trip (MCP ping)   %s\n", stdio.line().c_str());
  std::printf("bare WebSocket round trip     %s\n", ws.line().c_str());
  std::printf("floor p50 = 4 x %.1f + %.1f = %.1f us\n", ws.median(), stdio.median(), floor_p50);
  std::printf("tool call p50 / floor p50 = %.2f (target <= 2.00)\n", tool.median() / floor_p50);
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
