// The floor for cold start: the plainest C++ program that reads one line and
// answers it with one line. bench_cold_start runs it beside wyn-mcp.
#include <iostream>
#include <string>

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  std::cout
      << R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
         R"("serverInfo":{"name":"trivial","version":"0"}}})"
      << std::endl;
  return 0;
}
