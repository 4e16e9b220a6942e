#pragma once
// The additive FFT of Lin, Chung and Han over positions of shards laid out `stride` bytes apart.
#include "common/src/video/rs16_kernels.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvi_common::video::rs16 {

struct Work {
  uint8_t* base;
  size_t stride;
  uint8_t* at(size_t i) const { return base + i * stride; }
};

// Values at positions offset .. offset + size - 1 to coefficients, in place. Only the first
// `truncated` inputs may be non-zero (the rest must be zero). With `sum` (size positions of the
// same stride, apart from w), the coefficients are added to it instead and w is left
// unspecified. With `premultiply` (size logarithms), each input p is first multiplied by the
// element of logarithm premultiply[p], or left as it is where that is FIELD_MODULUS. With
// `paired` (and no premultiply), the butterflies of the first layer, which join positions 2i and
// 2i + 1, are already done; such transforms (the encoder's, in the forms that read originals
// straight from their shards) also split their blocks below the top in eight rather than four,
// one pass of three layers in place of two passes. With `done`, the blocks ifft_part transformed
// up to there are.
void ifft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset,
          uint8_t* sum = nullptr, const uint16_t* premultiply = nullptr, bool paired = false,
          size_t done = 0);
// The part of ifft (without premultiply or sum) that only needs positions below `ready`: the
// blocks it transforms on their own that end in (done, ready], so that they are transformed
// while they are still in the cache. A later ifft with done = ready does the rest.
void ifft_part(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset, bool paired,
               size_t done, size_t ready);
// The number of positions after which ifft_part has something to do.
size_t ifft_part_step(size_t size, size_t stride, bool paired);
// Coefficients to values at positions offset .. offset + size - 1, in place; only the first
// `truncated` outputs are computed. With `wanted`, size + 1 counts where wanted[p] counts the
// wanted outputs before position p, only the groups of butterflies that lead to one are done.
void fft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset,
         std::span<const uint32_t> wanted = {});
// ifft (without premultiply) and then fft over the coefficients, in sum or else in w, with
// fft_truncated outputs at fft_offset: the same results, with ifft's last pass and fft's first
// done slice by slice together, so that fft finds what ifft left in L1. With `paired`, both split
// their blocks as a paired ifft does.
void ifft_fft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset, uint8_t* sum,
              bool paired, size_t done, size_t fft_truncated, size_t fft_offset);
// Formal derivative of the coefficients of a transform of `size` positions.
void formal_derivative(const Kernels& k, Work w, size_t size);

} // namespace tarvi_common::video::rs16
