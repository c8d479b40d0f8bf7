// The baseline for bench_tools_list: a process that answers every line it
// reads on stdin with one fixed line of the given size on stdout, doing no
// other work. What the server costs beyond this is its own.
//
//   bench_tools_list_echo 17000   # each answer: 17000 bytes, line feed included
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::size_t size = std::strtoull(argv[1], nullptr, 10);
  // A JSON-RPC answer padded to the requested length.
  const std::string head = R"({"id":0,"jsonrpc":"2.0","result":{"pad":")";
  const std::string tail = "\"}}\n";
  if (size < head.size() + tail.size()) return 2;
  const std::string answer = head + std::string(size - head.size() - tail.size(), 'x') + tail;

  char buf[8192];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n' && !write_all(answer.data(), answer.size())) return 1;
    }
  }
}
