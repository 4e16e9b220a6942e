// AVX2 forms of the scaling loops. Across: two taps of one output texel per register (eight
// bytes widened to eight floats), the even taps in the low half and the odd ones in the high
// half. Down: two texels per register, one fused multiply-add per tap.
#include "screen/src/scale/scale_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tarvi_screen::scale {

namespace {

#define TARGET __attribute__((target("avx2,fma,f16c")))

TARGET void across(const uint8_t* padded, uint16_t* target, uint32_t width, uint32_t taps,
                   const int32_t* first, const float* weight4) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* t = padded + size_t(first[x]) * 4;
    const float* w = weight4 + size_t(x) * taps * 4;
    __m256 sum = _mm256_setzero_ps();
    for (uint32_t i = 0; i < taps; i += 2) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i * 4));
      const __m256 texels = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
      sum = _mm256_fmadd_ps(_mm256_loadu_ps(w + i * 4), texels, sum);
    }
    __m128 v = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    v = _mm_min_ps(_mm_max_ps(v, zero), one);
    v = _mm_blend_ps(v, one, 0x8); // alpha 1
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target + size_t(x) * 4),
                     _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
  }
}

TARGET inline __m256 load_half(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TARGET inline void store_bytes(uint8_t* out, __m256 v) {
  const __m256 top = _mm256_set1_ps(255.0f);
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), top);
  const __m256i n = _mm256_cvtps_epi32(v); // round to nearest even, as nearbyint does
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
  __m128i bytes = _mm_packus_epi16(words, words);
  bytes = _mm_or_si128(bytes, _mm_set1_epi32(int(0xFF000000u))); // alpha 255
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}

TARGET void down(const uint16_t* const* rows, const float* weight, uint32_t taps, uint8_t* target,
                 uint32_t width) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (uint32_t i = 0; i < taps; ++i) {
      const __m256 w = _mm256_broadcast_ss(weight + i);
      a = _mm256_fmadd_ps(w, load_half(rows[i] + size_t(x) * 4), a);
      b = _mm256_fmadd_ps(w, load_half(rows[i] + size_t(x) * 4 + 8), b);
    }
    store_bytes(target + size_t(x) * 4, a);
    store_bytes(target + size_t(x) * 4 + 8, b);
  }
  for (; x < width; ++x) {
    __m128 a = _mm_setzero_ps();
    for (uint32_t i = 0; i < taps; ++i) {
      const __m128 h =
          _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i] + size_t(x) * 4)));
      a = _mm_fmadd_ps(_mm_set1_ps(weight[i]), h, a);
    }
    alignas(16) uint8_t two[8];
    store_bytes(two, _mm256_castps128_ps256(a));
    for (int c = 0; c < 4; ++c)
      target[size_t(x) * 4 + c] = two[c];
  }
}

} // namespace

const ScaleKernels* avx2_scale_kernels() {
  static const ScaleKernels k{"avx2", across, down};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("f16c"))
    return &k;
  return nullptr;
}

} // namespace tarvi_screen::scale

#else

namespace tarvi_screen::scale {
const ScaleKernels* avx2_scale_kernels() {
  return nullptr;
}
} // namespace tarvi_screen::scale

#endif
