// Time limits that only guard against a hang, stretched in sanitizer builds,
// which run several times slower. What a test proves stays the same; only how
// long it waits for it changes.
//
//   auto line = p.read_line(scaled(30s));
#pragma once

#include <chrono>

#ifndef WYN_TEST_TIME_SCALE
#define WYN_TEST_TIME_SCALE 1
#endif

namespace wyn::test {

inline constexpr int kTimeScale = WYN_TEST_TIME_SCALE;

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * kTimeScale;
}

}  // namespace wyn::test
