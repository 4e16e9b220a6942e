#pragma once
// The inner loops of the shard recovery code over whole 64-byte chunks of shards: each chunk
// holds 32 field elements, their low bytes first and then their high bytes. A scalar form
// always exists; SSSE3, AVX2, AVX-512 and GFNI forms are picked at run time when the processor
// has them.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvi_common::video::rs16 {

inline constexpr size_t CHUNK_BYTES = 64;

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
  // Two transform layers in one pass over the four runs a, b = a + gap, c = b + gap and
  // d = c + gap of `bytes` each. Here, unlike above, FIELD_MODULUS stands for the factor 0.
  // fft: (a, c) and (b, d) with `outer`, then (a, b) with `first` and (c, d) with `second`.
  void (*fft2)(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
               uint16_t second);
  // ifft: (a, b) with `first` and (c, d) with `second`, then (a, c) and (b, d) with `outer`.
  // With `sum`, the four results are added to the runs at sum (with the same gap) instead, and
  // the runs at a are left unspecified.
  void (*ifft2)(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                uint16_t second, uint8_t* sum);
  // Three layers in one pass over the eight runs a + k gap (k < 8), FIELD_MODULUS again the factor
  // 0. ifft: (0, 1), (2, 3), (4, 5), (6, 7) with logs[0 .. 3]; (0, 2), (1, 3) with logs[4] and (4,
  // 6), (5, 7) with logs[5]; (0, 4) .. (3, 7) with logs[6]; sum as for ifft2. fft: the same
  // butterflies in the opposite order.
  void (*fft3)(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs);
  void (*ifft3)(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* sum);
  // y = ys ^ xs; x = xs ^ y * m (m not FIELD_MODULUS): the first butterfly of two originals,
  // taken straight from their shards, saving their copies. With xlast and ylast, the last chunk of
  // each input is read from there instead (the shard's partial tail in chunk form; it may be that
  // chunk of x or y). Null in the forms without it; the coder then copies.
  void (*ifft_butterfly_from)(uint8_t* x, uint8_t* y, const uint8_t* xs, const uint8_t* ys,
                              const uint8_t* xlast, const uint8_t* ylast, uint16_t log_m,
                              size_t bytes) = nullptr;
  // ifft2 and then fft2 (its factors after ifft2's) over the same runs, or over those at sum where
  // it is given: a transform's last pass joined to the first of the one that follows. Null in the
  // forms without it; the coder then calls the two.
  void (*ifft2_fft2)(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                     uint16_t second, uint8_t* sum, uint16_t fft_outer, uint16_t fft_first,
                     uint16_t fft_second) = nullptr;
};

const Kernels& scalar_kernels();
// Null when the processor lacks the instructions.
const Kernels* ssse3_kernels();
const Kernels* avx2_kernels();
// AVX2 with its passes in slices of 1 KB: the older form, kept to compare against.
const Kernels* avx2_1k_kernels();
const Kernels* avx512_kernels(); // AVX-512 F, BW and VL
const Kernels* gfni_kernels();   // GFNI with AVX-512 F, BW and VL
// Every form this processor runs, the scalar one first.
std::span<const Kernels* const> all_kernels();
// The fastest of the above that this processor runs.
const Kernels& best_kernels();

} // namespace tarvi_common::video::rs16
