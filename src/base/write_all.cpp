/*
 * Writes a whole text to a descriptor, retrying after EINTR and advancing past each short write
 * until nothing remains.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace wyn {

Result<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace wyn
