#pragma once
// The loops of the 64-byte-register forms of the recovery code (AVX-512 and GFNI), shared by
// both. One register holds a whole chunk, [low bytes | high bytes]; with the chunk's halves
// swapped beside it, a product is a sum of terms whose factor tables differ between the
// register's two halves.
//
// The includer defines RS16_ZMM_FEATURES (the target's instruction sets) and includes this after
// every other header: from here on everything is compiled for those instructions, until the
// includer's RS16_ZMM_END after its kernels, so that nothing else is. Everything compiled for
// them has internal linkage for the same reason.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"

#include <cstddef>
#include <immintrin.h>
#include <utility>

#ifndef RS16_ZMM_FEATURES
#error "define RS16_ZMM_FEATURES before including this"
#endif

namespace tarvi_common::video::rs16::zmm {
namespace {

// Compiled for any processor: it runs before the check.
inline bool supported(bool gfni) {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && (!gfni || __builtin_cpu_supports("gfni"));
}

} // namespace
} // namespace tarvi_common::video::rs16::zmm

#define RS16_ZMM_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define RS16_ZMM_BEGIN(features)                                                                   \
  RS16_ZMM_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define RS16_ZMM_END RS16_ZMM_PRAGMA(clang attribute pop)
#else
// GCC 12 takes the intrinsics' deliberately undefined inputs for uninitialised variables.
#define RS16_ZMM_BEGIN(features)                                                                   \
  RS16_ZMM_PRAGMA(GCC push_options)                                                                \
  RS16_ZMM_PRAGMA(GCC target(features))                                                            \
  RS16_ZMM_PRAGMA(GCC diagnostic push)                                                             \
  RS16_ZMM_PRAGMA(GCC diagnostic ignored "-Wuninitialized")                                        \
  RS16_ZMM_PRAGMA(GCC diagnostic ignored "-Wmaybe-uninitialized")
#define RS16_ZMM_END RS16_ZMM_PRAGMA(GCC diagnostic pop) RS16_ZMM_PRAGMA(GCC pop_options)
#endif
RS16_ZMM_BEGIN(RS16_ZMM_FEATURES)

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

// N chunks `gap` bytes apart, loaded into and stored from registers (the indices are constants,
// so the array lives in registers).
template <size_t N, size_t... K>
inline void load_block(__m512i (&v)[N], const uint8_t* p, size_t gap, std::index_sequence<K...>) {
  ((v[K] = ld(p + K * gap)), ...);
}
template <size_t N> inline void load_block(__m512i (&v)[N], const uint8_t* p, size_t gap) {
  load_block(v, p, gap, std::make_index_sequence<N>());
}
template <size_t N, size_t... K>
inline void store_block(uint8_t* q, size_t gap, const __m512i (&v)[N], std::index_sequence<K...>) {
  (st(q + K * gap, v[K]), ...);
}
template <size_t N, size_t... K>
inline void add_block(__m512i (&v)[N], const uint8_t* q, size_t gap, std::index_sequence<K...>) {
  ((v[K] = _mm512_xor_si512(v[K], ld(q + K * gap))), ...);
}
// With Add, what `q` holds is added in first.
template <bool Add, size_t N> inline void store_block(uint8_t* q, size_t gap, __m512i (&v)[N]) {
  if constexpr (Add)
    add_block(v, q, gap, std::make_index_sequence<N>());
  store_block(q, gap, v, std::make_index_sequence<N>());
}

// The loops, once for either product M: M(log_m, zero) makes the factor's tables (zero:
// FIELD_MODULUS stands for the factor 0), M::add(x, v) is x ^ v * m and M::times(v) is v * m.
inline void xor_loop(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES)
    st(x + i, _mm512_xor_si512(ld(x + i), ld(y + i)));
}

template <class M>
inline void mul_loop(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES)
    st(x + i, m.times(ld(y + i)));
}

template <class M> inline void fft_loop(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    const __m512i b = ld(y + i);
    const __m512i a = m.add(ld(x + i), b);
    st(x + i, a);
    st(y + i, _mm512_xor_si512(a, b));
  }
}

template <class M> inline void ifft_loop(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const M m(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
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
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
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
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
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
    __m512i v[4] = {va, vb, vc, vd};
    store_block<Add>(out + i, gap, v);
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
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    uint8_t* p = a + i;
    __m512i v[8];
    load_block(v, p, gap);
    fbf(v[0], v[4], f.m6);
    fbf(v[1], v[5], f.m6);
    fbf(v[2], v[6], f.m6);
    fbf(v[3], v[7], f.m6);
    fbf(v[0], v[2], f.m4);
    fbf(v[1], v[3], f.m4);
    fbf(v[4], v[6], f.m5);
    fbf(v[5], v[7], f.m5);
    fbf(v[0], v[1], f.m0);
    fbf(v[2], v[3], f.m1);
    fbf(v[4], v[5], f.m2);
    fbf(v[6], v[7], f.m3);
    store_block<false>(p, gap, v);
  }
}

template <class M, bool Add>
inline void ifft3_loop(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* out) {
  const Factors7<M> f(logs);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    __m512i v[8];
    load_block(v, a + i, gap);
    ibf(v[0], v[1], f.m0);
    ibf(v[2], v[3], f.m1);
    ibf(v[4], v[5], f.m2);
    ibf(v[6], v[7], f.m3);
    ibf(v[0], v[2], f.m4);
    ibf(v[1], v[3], f.m4);
    ibf(v[4], v[6], f.m5);
    ibf(v[5], v[7], f.m5);
    ibf(v[0], v[4], f.m6);
    ibf(v[1], v[5], f.m6);
    ibf(v[2], v[6], f.m6);
    ibf(v[3], v[7], f.m6);
    store_block<Add>(out + i, gap, v);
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
