// What the fuzz targets share: a property that must hold for every input.
// When it breaks the process aborts, which libFuzzer records as a crash with
// the input that caused it.
//
//   WYN_FUZZ_CHECK(again.ok());
#pragma once

#include <cstdio>
#include <cstdlib>

#define WYN_FUZZ_CHECK(condition)                                                           \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
