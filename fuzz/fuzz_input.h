/*
 * Prints a failed condition with its file and line to stderr, then aborts, which the fuzzer
 * reports as a crash.
 */
#pragma once
// Shared by the fuzz targets: a check that stops the run loudly.
#include <cstdio>
#include <cstdlib>

// The do-while makes each use a single statement, so it can stand in an unbraced if or for.
#define FUZZ_CHECK(cond)                                                                           \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);               \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
