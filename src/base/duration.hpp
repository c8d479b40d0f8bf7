// The one duration type of the codebase. Every time limit is measured on the
// steady clock, which never jumps with the wall clock.
//
//   Duration limit = std::chrono::seconds(30);
//   const auto deadline = deadline_after(limit);   // a huge limit waits for ever
#pragma once

#include <chrono>

namespace wyn {

using Duration = std::chrono::steady_clock::duration;

// now + d, held at the clock's end instead of overflowing for a limit such
// as Duration::max().
inline std::chrono::steady_clock::time_point deadline_after(Duration d) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (d > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + d;
}

}  // namespace wyn
