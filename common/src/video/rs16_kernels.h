#pragma once
// The inner loops of the shard recovery code over whole 64-byte chunks of shards: each chunk
// holds 32 field elements, their low bytes first and then their high bytes. A scalar form
// always exists; SSSE3 and AVX2 forms are picked at run time when the processor has them.
#include <cstddef>
#include <cstdint>

namespace tarvi_common::video::rs16 {

inline constexpr size_t kChunkBytes = 64;

struct Kernels {
  const char* name;
  // x ^= y
  void (*xor_into)(uint8_t* x, const uint8_t* y, size_t bytes);
  // x = y times the element of logarithm log_m (x may be y)
  void (*mul)(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes);
  // x ^= y * m; y ^= x
  void (*fft_butterfly)(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes);
  // y ^= x; x ^= y * m
  void (*ifft_butterfly)(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes);
};

const Kernels& scalar_kernels();
// Null when the processor lacks the instructions.
const Kernels* ssse3_kernels();
const Kernels* avx2_kernels();
// The fastest of the above that this processor runs.
const Kernels& best_kernels();

} // namespace tarvi_common::video::rs16
