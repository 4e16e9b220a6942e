#pragma once
// The loops of the 64-byte-register forms of the recovery code (AVX-512 and GFNI), shared by
// both. One register holds a whole chunk, [low bytes | high bytes]; with the chunk's halves
// swapped beside it, a product is a sum of terms whose factor tables differ between the
// register's two halves. Included by each form's file after the target pragma that compiles it
// for its instructions, and after every other header, so that nothing else is compiled for them;
// everything here has internal linkage for the same reason.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"

#include <immintrin.h>

namespace tarvi_common::video::rs16::zmm {
namespace {

inline __m512i ld(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}
inline void st(uint8_t* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
inline __m512i swap_halves(__m512i v) {
  return _mm512_shuffle_i64x2(v, v, 0x4e);
}
inline __m512i xor3(__m512i a, __m512i b, __m512i c) {
  return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}
// Low 256 bits from lo, high 256 bits from hi, each a 128-bit table repeated.
inline __m512i halves(const uint8_t* lo, const uint8_t* hi) {
  const __m256i l =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
  const __m256i h =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
  return _mm512_inserti64x4(_mm512_castsi256_si512(l), h, 1);
}

// The loops, once for either product M: M(log_m, zero) makes the factor's tables (zero: kModulus
// stands for the factor 0), M::add(x, v) is x ^ v * m and M::times(v) is v * m.
inline void xor_loop(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += kChunkBytes)
    st(x + i, _mm512_xor_si512(ld(x + i), ld(y + i)));
}

template <class M>
inline void mul_loop(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes)
    st(x + i, m.times(ld(y + i)));
}

template <class M> inline void fft_loop(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    const __m512i b = ld(y + i);
    const __m512i a = m.add(ld(x + i), b);
    st(x + i, a);
    st(y + i, _mm512_xor_si512(a, b));
  }
}

template <class M> inline void ifft_loop(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    const __m512i a = ld(x + i);
    const __m512i b = _mm512_xor_si512(ld(y + i), a);
    st(y + i, b);
    st(x + i, m.add(a, b));
  }
}

template <class M>
inline void fft2_loop(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                      uint16_t second) {
  const M mo(outer, true), m1(first, true), m2(second, true);
  uint8_t* b = a + gap;
  uint8_t* c = b + gap;
  uint8_t* d = c + gap;
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    __m512i va = ld(a + i), vb = ld(b + i), vc = ld(c + i), vd = ld(d + i);
    va = mo.add(va, vc);
    vb = mo.add(vb, vd);
    vc = _mm512_xor_si512(vc, va);
    vd = _mm512_xor_si512(vd, vb);
    va = m1.add(va, vb);
    vc = m2.add(vc, vd);
    st(a + i, va);
    st(b + i, _mm512_xor_si512(vb, va));
    st(c + i, vc);
    st(d + i, _mm512_xor_si512(vd, vc));
  }
}

template <class M>
inline void ifft2_loop(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                       uint16_t second) {
  const M mo(outer, true), m1(first, true), m2(second, true);
  uint8_t* b = a + gap;
  uint8_t* c = b + gap;
  uint8_t* d = c + gap;
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    __m512i va = ld(a + i), vb = ld(b + i), vc = ld(c + i), vd = ld(d + i);
    vb = _mm512_xor_si512(vb, va);
    vd = _mm512_xor_si512(vd, vc);
    va = m1.add(va, vb);
    vc = m2.add(vc, vd);
    vc = _mm512_xor_si512(vc, va);
    vd = _mm512_xor_si512(vd, vb);
    st(a + i, mo.add(va, vc));
    st(b + i, mo.add(vb, vd));
    st(c + i, vc);
    st(d + i, vd);
  }
}

#define TARVI_KERNEL_SET(attr, prefix, M)                                                          \
  attr void prefix##_xor_into(uint8_t* x, const uint8_t* y, size_t bytes) {                        \
    xor_loop(x, y, bytes);                                                                         \
  }                                                                                                \
  attr void prefix##_mul(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes) {             \
    mul_loop<M>(x, y, log_m, bytes);                                                               \
  }                                                                                                \
  attr void prefix##_fft(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {                   \
    fft_loop<M>(x, y, log_m, bytes);                                                               \
  }                                                                                                \
  attr void prefix##_ifft(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {                  \
    ifft_loop<M>(x, y, log_m, bytes);                                                              \
  }                                                                                                \
  attr void prefix##_fft2(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,    \
                          uint16_t second) {                                                       \
    fft2_loop<M>(a, gap, bytes, outer, first, second);                                             \
  }                                                                                                \
  attr void prefix##_ifft2(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,   \
                           uint16_t second) {                                                      \
    ifft2_loop<M>(a, gap, bytes, outer, first, second);                                            \
  }

// The form's table of kernels for product M, built at compile time.
template <class M> constexpr Kernels kernels_for(const char* name) {
  return {name, xor_loop, mul_loop<M>, fft_loop<M>, ifft_loop<M>, fft2_loop<M>, ifft2_loop<M>};
}

} // namespace
} // namespace tarvi_common::video::rs16::zmm
