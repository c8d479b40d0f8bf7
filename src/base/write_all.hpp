// write_all: every byte of a text to a descriptor, across short writes and
// interrupted calls.
//
//   if (auto written = write_all(fd, text); !written) return fail(errno_text(written.error()));
//   (void)write_all(STDERR_FILENO, line);   // one call per line: never split
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace wyn {

// The failure is the errno value of the write that failed; a write that
// takes nothing counts as EIO instead of being tried for ever.
Result<void, int> write_all(int fd, std::string_view data);

}  // namespace wyn
