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

template <class M, bool Add>
inline void ifft2_loop(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                       uint16_t second, uint8_t* out) {
  const M mo(outer, true), m1(first, true), m2(second, true);
  const size_t b = gap, c = 2 * gap, d = 3 * gap;
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    const uint8_t* p = a + i;
    __m512i va = ld(p), vb = ld(p + b), vc = ld(p + c), vd = ld(p + d);
    vb = _mm512_xor_si512(vb, va);
    vd = _mm512_xor_si512(vd, vc);
    va = m1.add(va, vb);
    vc = m2.add(vc, vd);
    vc = _mm512_xor_si512(vc, va);
    vd = _mm512_xor_si512(vd, vb);
    va = mo.add(va, vc);
    vb = mo.add(vb, vd);
    uint8_t* q = out + i;
    if constexpr (Add) {
      va = _mm512_xor_si512(va, ld(q));
      vb = _mm512_xor_si512(vb, ld(q + b));
      vc = _mm512_xor_si512(vc, ld(q + c));
      vd = _mm512_xor_si512(vd, ld(q + d));
    }
    st(q, va);
    st(q + b, vb);
    st(q + c, vc);
    st(q + d, vd);
  }
}

template <class M>
inline void ifft2_any(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                      uint16_t second, uint8_t* sum) {
  if (sum)
    ifft2_loop<M, true>(a, gap, bytes, outer, first, second, sum);
  else
    ifft2_loop<M, false>(a, gap, bytes, outer, first, second, a);
}

// Butterflies on registers: fft x ^= y * m, y ^= x; ifft y ^= x, x ^= y * m.
template <class M> inline void fbf(__m512i& x, __m512i& y, const M& m) {
  x = m.add(x, y);
  y = _mm512_xor_si512(y, x);
}
template <class M> inline void ibf(__m512i& x, __m512i& y, const M& m) {
  y = _mm512_xor_si512(y, x);
  x = m.add(x, y);
}

template <class M> struct Factors7 {
  M m0, m1, m2, m3, m4, m5, m6;
  explicit Factors7(const uint16_t* l)
      : m0(l[0], true), m1(l[1], true), m2(l[2], true), m3(l[3], true), m4(l[4], true),
        m5(l[5], true), m6(l[6], true) {}
};

template <class M>
inline void fft3_loop(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs) {
  const Factors7<M> f(logs);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    uint8_t* p = a + i;
    __m512i v0 = ld(p), v1 = ld(p + gap), v2 = ld(p + 2 * gap), v3 = ld(p + 3 * gap);
    __m512i v4 = ld(p + 4 * gap), v5 = ld(p + 5 * gap), v6 = ld(p + 6 * gap), v7 = ld(p + 7 * gap);
    fbf(v0, v4, f.m6);
    fbf(v1, v5, f.m6);
    fbf(v2, v6, f.m6);
    fbf(v3, v7, f.m6);
    fbf(v0, v2, f.m4);
    fbf(v1, v3, f.m4);
    fbf(v4, v6, f.m5);
    fbf(v5, v7, f.m5);
    fbf(v0, v1, f.m0);
    fbf(v2, v3, f.m1);
    fbf(v4, v5, f.m2);
    fbf(v6, v7, f.m3);
    st(p, v0);
    st(p + gap, v1);
    st(p + 2 * gap, v2);
    st(p + 3 * gap, v3);
    st(p + 4 * gap, v4);
    st(p + 5 * gap, v5);
    st(p + 6 * gap, v6);
    st(p + 7 * gap, v7);
  }
}

template <class M, bool Add>
inline void ifft3_loop(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* out) {
  const Factors7<M> f(logs);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    const uint8_t* p = a + i;
    __m512i v0 = ld(p), v1 = ld(p + gap), v2 = ld(p + 2 * gap), v3 = ld(p + 3 * gap);
    __m512i v4 = ld(p + 4 * gap), v5 = ld(p + 5 * gap), v6 = ld(p + 6 * gap), v7 = ld(p + 7 * gap);
    ibf(v0, v1, f.m0);
    ibf(v2, v3, f.m1);
    ibf(v4, v5, f.m2);
    ibf(v6, v7, f.m3);
    ibf(v0, v2, f.m4);
    ibf(v1, v3, f.m4);
    ibf(v4, v6, f.m5);
    ibf(v5, v7, f.m5);
    ibf(v0, v4, f.m6);
    ibf(v1, v5, f.m6);
    ibf(v2, v6, f.m6);
    ibf(v3, v7, f.m6);
    uint8_t* q = out + i;
    if constexpr (Add) {
      v0 = _mm512_xor_si512(v0, ld(q));
      v1 = _mm512_xor_si512(v1, ld(q + gap));
      v2 = _mm512_xor_si512(v2, ld(q + 2 * gap));
      v3 = _mm512_xor_si512(v3, ld(q + 3 * gap));
      v4 = _mm512_xor_si512(v4, ld(q + 4 * gap));
      v5 = _mm512_xor_si512(v5, ld(q + 5 * gap));
      v6 = _mm512_xor_si512(v6, ld(q + 6 * gap));
      v7 = _mm512_xor_si512(v7, ld(q + 7 * gap));
    }
    st(q, v0);
    st(q + gap, v1);
    st(q + 2 * gap, v2);
    st(q + 3 * gap, v3);
    st(q + 4 * gap, v4);
    st(q + 5 * gap, v5);
    st(q + 6 * gap, v6);
    st(q + 7 * gap, v7);
  }
}

template <class M>
inline void ifft3_any(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* sum) {
  if (sum)
    ifft3_loop<M, true>(a, gap, bytes, logs, sum);
  else
    ifft3_loop<M, false>(a, gap, bytes, logs, a);
}

// The form's table of kernels for product M, built at compile time.
template <class M> constexpr Kernels kernels_for(const char* name) {
  return {name,         xor_loop,     mul_loop<M>,  fft_loop<M>, ifft_loop<M>,
          fft2_loop<M>, ifft2_any<M>, fft3_loop<M>, ifft3_any<M>};
}

} // namespace
} // namespace tarvi_common::video::rs16::zmm
