#include "common/src/video/rs16_transform.h"

#include "common/src/video/gf16.h"

namespace tarvi_common::video::rs16 {

void ifft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset) {
  const auto& skew = gf16::tables().skew;
  for (size_t dist = 1; dist < size; dist <<= 1) {
    for (size_t r = 0; r < truncated; r += dist << 1) {
      const uint16_t log_m = skew[offset + r + dist - 1];
      for (size_t i = r; i < r + dist; ++i) {
        if (log_m == gf16::kModulus)
          k.xor_into(w.at(i + dist), w.at(i), w.stride);
        else
          k.ifft_butterfly(w.at(i), w.at(i + dist), log_m, w.stride);
      }
    }
  }
}

void fft(const Kernels& k, Work w, size_t size, size_t truncated, size_t offset) {
  const auto& skew = gf16::tables().skew;
  for (size_t dist = size >> 1; dist > 0; dist >>= 1) {
    for (size_t r = 0; r < truncated; r += dist << 1) {
      const uint16_t log_m = skew[offset + r + dist - 1];
      for (size_t i = r; i < r + dist; ++i) {
        if (log_m == gf16::kModulus)
          k.xor_into(w.at(i + dist), w.at(i), w.stride);
        else
          k.fft_butterfly(w.at(i), w.at(i + dist), log_m, w.stride);
      }
    }
  }
}

void formal_derivative(const Kernels& k, Work w, size_t size) {
  for (size_t i = 1; i < size; ++i) {
    const size_t width = ((i ^ (i - 1)) + 1) >> 1;
    for (size_t j = 0; j < width; ++j)
      k.xor_into(w.at(i - width + j), w.at(i + j), w.stride);
  }
}

} // namespace tarvi_common::video::rs16
