// errno_text: the system's description of an errno value, the one way the
// codebase turns an OS error into text.
//
//   if (::rename(from, to) != 0) return fail(errno_text(errno));
#pragma once

#include <string>

namespace wyn {

std::string errno_text(int err);

}  // namespace wyn
