// The one duration type of the codebase. Every time limit is measured on the
// steady clock, which never jumps with the wall clock.
//
//   Duration limit = std::chrono::seconds(30);
#pragma once

#include <chrono>

namespace wyn {

using Duration = std::chrono::steady_clock::duration;

}  // namespace wyn
