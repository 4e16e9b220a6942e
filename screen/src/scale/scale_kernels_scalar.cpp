/*
 * Plain C++ forms of the two scaling loops, and the choice between them and the vector forms.
 * across turns bytes into half-floats and down turns those back into bytes, so the two only fit
 * together through that row layout.
 */
#include "screen/src/scale/scale_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarvi_screen::scale {

uint16_t to_half(float v) {
  return std::bit_cast<uint16_t>(static_cast<_Float16>(v));
}
float from_half(uint16_t h) {
  return static_cast<float>(std::bit_cast<_Float16>(h));
}

namespace {

void across(const uint8_t* padded, uint16_t* target, uint32_t width, uint32_t taps,
            const int32_t* first, const float* weight4) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* t = padded + size_t(first[x]) * 4;
    const float* w = weight4 + size_t(x) * taps * 4;
    // Even and odd taps are summed apart and then added, as the vector form does.
    float even[3] = {0, 0, 0}, odd[3] = {0, 0, 0};
    for (uint32_t i = 0; i < taps; i += 2)
      for (int c = 0; c < 3; ++c) {
        // The fused form rounds once per tap, as the vector instructions do; a separate multiply
        // and add would round twice and could give other results.
        even[c] = std::fma(w[i * 4 + c], float(t[i * 4 + c]), even[c]);
        odd[c] = std::fma(w[i * 4 + 4 + c], float(t[i * 4 + 4 + c]), odd[c]);
      }
    uint16_t* out = target + size_t(x) * 4;
    // Some weights are negative, so a sum beside a sharp edge can fall below 0 or rise above 1.
    for (int c = 0; c < 3; ++c)
      out[c] = to_half(std::clamp(even[c] + odd[c], 0.0f, 1.0f));
    out[3] = to_half(1.0f);
  }
}

void down(const uint16_t* const* rows, const float* weight, uint32_t taps, uint8_t* target,
          uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    float sum[3] = {0, 0, 0};
    for (uint32_t i = 0; i < taps; ++i)
      for (int c = 0; c < 3; ++c)
        sum[c] = std::fma(weight[i], from_half(rows[i][size_t(x) * 4 + c]), sum[c]);
    uint8_t* out = target + size_t(x) * 4;
    // In the default rounding mode nearbyint takes ties to even, so 2.5 becomes 2 and 3.5 becomes
    // 4.
    for (int c = 0; c < 3; ++c)
      out[c] = uint8_t(std::nearbyint(std::clamp(sum[c], 0.0f, 255.0f)));
    out[3] = 255;
  }
}

} // namespace

const ScaleKernels& scalar_scale_kernels() {
  static const ScaleKernels k{"scalar", across, down};
  return k;
}

const ScaleKernels& best_scale_kernels() {
  // The processor is asked only on the first call; the static reference keeps the answer.
  static const ScaleKernels& best = []() -> const ScaleKernels& {
    if (const ScaleKernels* k = avx2_scale_kernels())
      return *k;
    return scalar_scale_kernels();
  }();
  return best;
}

} // namespace tarvi_screen::scale
