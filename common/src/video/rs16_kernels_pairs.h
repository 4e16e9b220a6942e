/*
 * Builds transform passes of two or three butterfly layers over 4 or 8 runs that start gap bytes
 * apart, from a butterfly and an XOR function given as template arguments. A pass takes one slice
 * of its runs through all layers before the next slice. Forward passes start with the most distant
 * runs and end with neighbours; inverse passes take the layers backwards and can XOR their result
 * into a second buffer.
 */
#pragma once
// fft2 and ifft2 made of a form's single butterflies, Slice bytes of each run at a time so that the
// second layer finds the first one's output in L1: for the forms without a fused loop.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"

#include <algorithm>

namespace tarvi_common::video::rs16 {

// With 64-byte chunks this is 1024 bytes, so a three-layer pass works on 8 KB at a time. It has to
// stay a whole number of chunks, because the butterflies step by chunks.
inline constexpr size_t kPairsSlice = 16 * kChunkBytes;

// The modulus as a logarithm stands for the factor 0. The product then vanishes and only y ^= x is
// left, which holds for the forward and the inverse butterfly alike.
template <auto Butterfly, auto Xor>
inline void fft_pair(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  if (log_m == gf16::kModulus)
    Xor(y, x, bytes);
  else
    Butterfly(x, y, log_m, bytes);
}

template <auto Fft, auto Xor, size_t Slice = kPairsSlice>
void fft2_by_pairs(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                   uint16_t second) {
  for (size_t i = 0; i < bytes; i += Slice) {
    const size_t n = std::min(Slice, bytes - i);
    uint8_t* pa = a + i;
    fft_pair<Fft, Xor>(pa, pa + 2 * gap, outer, n);
    fft_pair<Fft, Xor>(pa + gap, pa + 3 * gap, outer, n);
    fft_pair<Fft, Xor>(pa, pa + gap, first, n);
    fft_pair<Fft, Xor>(pa + 2 * gap, pa + 3 * gap, second, n);
  }
}

template <auto Ifft, auto Xor, size_t Slice = kPairsSlice>
void ifft2_by_pairs(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                    uint16_t second, uint8_t* sum) {
  for (size_t i = 0; i < bytes; i += Slice) {
    const size_t n = std::min(Slice, bytes - i);
    uint8_t* pa = a + i;
    fft_pair<Ifft, Xor>(pa, pa + gap, first, n);
    fft_pair<Ifft, Xor>(pa + 2 * gap, pa + 3 * gap, second, n);
    fft_pair<Ifft, Xor>(pa, pa + 2 * gap, outer, n);
    fft_pair<Ifft, Xor>(pa + gap, pa + 3 * gap, outer, n);
    // The runs in a have been overwritten by now even when sum is given, so a caller cannot count
    // on its input surviving.
    if (sum)
      for (size_t k = 0; k < 4; ++k)
        Xor(sum + i + k * gap, pa + k * gap, n);
  }
}

// logs[0..3] belong to the neighbouring pairs, logs[4] and logs[5] to distance 2 in the lower and
// upper four runs, and logs[6] to all four pairs at distance 4.
template <auto Fft, auto Xor, size_t Slice = kPairsSlice>
void fft3_by_pairs(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs) {
  for (size_t i = 0; i < bytes; i += Slice) {
    const size_t n = std::min(Slice, bytes - i);
    auto at = [&](size_t k) { return a + i + k * gap; };
    for (size_t k = 0; k < 4; ++k)
      fft_pair<Fft, Xor>(at(k), at(k + 4), logs[6], n);
    for (size_t k = 0; k < 2; ++k) {
      fft_pair<Fft, Xor>(at(k), at(k + 2), logs[4], n);
      fft_pair<Fft, Xor>(at(k + 4), at(k + 6), logs[5], n);
    }
    for (size_t k = 0; k < 4; ++k)
      fft_pair<Fft, Xor>(at(2 * k), at(2 * k + 1), logs[k], n);
  }
}

template <auto Ifft, auto Xor, size_t Slice = kPairsSlice>
void ifft3_by_pairs(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* sum) {
  for (size_t i = 0; i < bytes; i += Slice) {
    const size_t n = std::min(Slice, bytes - i);
    auto at = [&](size_t k) { return a + i + k * gap; };
    for (size_t k = 0; k < 4; ++k)
      fft_pair<Ifft, Xor>(at(2 * k), at(2 * k + 1), logs[k], n);
    for (size_t k = 0; k < 2; ++k) {
      fft_pair<Ifft, Xor>(at(k), at(k + 2), logs[4], n);
      fft_pair<Ifft, Xor>(at(k + 4), at(k + 6), logs[5], n);
    }
    for (size_t k = 0; k < 4; ++k)
      fft_pair<Ifft, Xor>(at(k), at(k + 4), logs[6], n);
    if (sum)
      for (size_t k = 0; k < 8; ++k)
        Xor(sum + i + k * gap, at(k), n);
  }
}

} // namespace tarvi_common::video::rs16
