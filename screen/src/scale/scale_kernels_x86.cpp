// AVX2 forms of the scaling loops. Across: two taps of one output texel per register (eight
// bytes widened to eight floats), the even taps in the low half and the odd ones in the high
// half. Down: two texels per register, one fused multiply-add per tap.
#include "screen/src/scale/scale_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace tarvi_screen::scale {

namespace {

// Lets the compiler use these instructions in the marked functions alone, whatever the rest of the
// program is built for. Such a function may run only after avx2_scale_kernels has found the
// features.
#define TARGET __attribute__((target("avx2,fma,f16c")))

// Starts a sum with its first two taps. The load takes exactly eight bytes, the two texels, and w
// supplies eight weights, one per channel of each.
TARGET inline __m256 tap_pair(const uint8_t* t, const float* w) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
  return _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
}

TARGET inline __m256 tap_pair_add(const uint8_t* t, const float* w, __m256 acc) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t));
  return _mm256_fmadd_ps(_mm256_loadu_ps(w), _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), acc);
}

// Adds the half with the even taps to the half with the odd ones only at the end, the same order
// as in the scalar form, so that rounding agrees.
TARGET inline void store_texel(uint16_t* out, __m256 sum) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 v = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  v = _mm_min_ps(_mm_max_ps(v, zero), one);
  // Alpha was summed like a colour up to here; mask 0x8 replaces lane 3 alone.
  v = _mm_blend_ps(v, one, 0x8); // alpha 1
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
}

TARGET void across(const uint8_t* padded, uint16_t* target, uint32_t width, uint32_t taps,
                   const int32_t* first, const float* weight4) {
  const size_t stride = size_t(taps) * 4;
  uint32_t x = 0;
  // Four texels at once: four independent sums keep the multiply-adds flowing.
  for (; x + 4 <= width; x += 4) {
    const uint8_t* t0 = padded + size_t(first[x]) * 4;
    const uint8_t* t1 = padded + size_t(first[x + 1]) * 4;
    const uint8_t* t2 = padded + size_t(first[x + 2]) * 4;
    const uint8_t* t3 = padded + size_t(first[x + 3]) * 4;
    // Each output texel owns `stride` weights, so with 6 taps the four texels' weights begin 24
    // floats apart.
    const float* w = weight4 + size_t(x) * stride;
    __m256 s0 = tap_pair(t0, w), s1 = tap_pair(t1, w + stride);
    __m256 s2 = tap_pair(t2, w + 2 * stride), s3 = tap_pair(t3, w + 3 * stride);
    // Taps 0 and 1 are already in the sums. Stepping by two relies on `taps` being even, or the
    // last load would run past the texel's weights.
    for (uint32_t i = 2; i < taps; i += 2) {
      const size_t k = size_t(i) * 4;
      s0 = tap_pair_add(t0 + k, w + k, s0);
      s1 = tap_pair_add(t1 + k, w + stride + k, s1);
      s2 = tap_pair_add(t2 + k, w + 2 * stride + k, s2);
      s3 = tap_pair_add(t3 + k, w + 3 * stride + k, s3);
    }
    store_texel(target + size_t(x) * 4, s0);
    store_texel(target + size_t(x + 1) * 4, s1);
    store_texel(target + size_t(x + 2) * 4, s2);
    store_texel(target + size_t(x + 3) * 4, s3);
  }
  // Takes the up to three texels left over: for a width of 10 the loop above does 0 to 7 and this
  // one 8 and 9.
  for (; x < width; ++x) {
    const uint8_t* t = padded + size_t(first[x]) * 4;
    const float* w = weight4 + size_t(x) * stride;
    __m256 sum = tap_pair(t, w);
    for (uint32_t i = 2; i < taps; i += 2) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i * 4));
      sum = _mm256_fmadd_ps(_mm256_loadu_ps(w + i * 4),
                            _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), sum);
    }
    store_texel(target + size_t(x) * 4, sum);
  }
}

// Reads 16 bytes, which is two whole texels, so both must lie inside the row.
TARGET inline __m256 load_half(const uint16_t* p) {
  return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TARGET inline void store_bytes(uint8_t* out, __m256 v) {
  const __m256 top = _mm256_set1_ps(255.0f);
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), top);
  const __m256i n = _mm256_cvtps_epi32(v); // round to nearest even, as nearbyint does
  // The two halves are packed as separate registers, which keeps the texels in order; a 256-bit
  // pack would work within each half and mix them. The values are already within 0..255, so the
  // saturation alters nothing.
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
  __m128i bytes = _mm_packus_epi16(words, words);
  bytes = _mm_or_si128(bytes, _mm_set1_epi32(int(0xFF000000u))); // alpha 255
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
}

TARGET void down(const uint16_t* const* rows, const float* weight, uint32_t taps, uint8_t* target,
                 uint32_t width) {
  uint32_t x = 0;
  // Each of the four sums holds two texels, hence steps of 8 half-floats in the source and 8 bytes
  // in the target. A width of 11 is done as 8 here, then one pair, then one single texel.
  for (; x + 8 <= width; x += 8) {
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    for (uint32_t i = 0; i < taps; ++i) {
      const __m256 w = _mm256_broadcast_ss(weight + i);
      const uint16_t* r = rows[i] + size_t(x) * 4;
      a = _mm256_fmadd_ps(w, load_half(r), a);
      b = _mm256_fmadd_ps(w, load_half(r + 8), b);
      c = _mm256_fmadd_ps(w, load_half(r + 16), c);
      d = _mm256_fmadd_ps(w, load_half(r + 24), d);
    }
    store_bytes(target + size_t(x) * 4, a);
    store_bytes(target + size_t(x) * 4 + 8, b);
    store_bytes(target + size_t(x) * 4 + 16, c);
    store_bytes(target + size_t(x) * 4 + 24, d);
  }
  for (; x + 2 <= width; x += 2) {
    __m256 a = _mm256_setzero_ps();
    for (uint32_t i = 0; i < taps; ++i)
      a = _mm256_fmadd_ps(_mm256_broadcast_ss(weight + i), load_half(rows[i] + size_t(x) * 4), a);
    store_bytes(target + size_t(x) * 4, a);
  }
  // The last texel of an odd width. Loading only its 8 bytes avoids reading past the end of the
  // row.
  for (; x < width; ++x) {
    __m128 a = _mm_setzero_ps();
    for (uint32_t i = 0; i < taps; ++i) {
      const __m128 h =
          _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[i] + size_t(x) * 4)));
      a = _mm_fmadd_ps(_mm_set1_ps(weight[i]), h, a);
    }
    alignas(16) uint8_t two[8];
    // store_bytes writes two texels, so it goes to a buffer first and only four bytes are copied
    // on; writing straight to the target would overrun the row. The upper half of the widened
    // register is undefined and is not copied.
    store_bytes(two, _mm256_castps128_ps256(a));
    for (int c = 0; c < 4; ++c)
      target[size_t(x) * 4 + c] = two[c];
  }
}

} // namespace

const ScaleKernels* avx2_scale_kernels() {
  static const ScaleKernels k{"avx2", across, down};
  // Fills in the processor data that the checks below read, in case this is called during static
  // initialisation.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("f16c"))
    return &k;
  return nullptr;
}

} // namespace tarvi_screen::scale

#else

namespace tarvi_screen::scale {
// On other processors there is no vector form, and best_scale_kernels falls back to the scalar
// one.
const ScaleKernels* avx2_scale_kernels() {
  return nullptr;
}
} // namespace tarvi_screen::scale

#endif
