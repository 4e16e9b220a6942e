// AVX2 form of the recovery-code loops. A product is eight PSHUFB look-ups in the factor's 4-bit
// tables, and a butterfly over one chunk 24 vector operations in all: the vector units, not the
// memory, set the pace. So a pass of two or three layers runs each butterfly over a slice of its
// runs with that factor's eight tables in registers (sixteen hold those and one chunk's work, no
// more), the slice small enough for the pass's later butterflies to find it in L1. Keeping a
// pass's chunks in registers instead leaves the tables to be loaded at every use, which measured
// slower. The last layer adds into the sum as it stores, and the encoder's first layer reads its
// second input straight from the shard (ifft_butterfly_from).
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"

// The loops in assembly need the sixteen vector registers of 64-bit mode.
#if defined(__x86_64__)
#include <algorithm>
#include <immintrin.h>

#define RS16_AVX2 __attribute__((target("avx2")))

namespace tarvi_common::video::rs16 {

namespace {

// One chunk: the low bytes of its 32 elements, then their high bytes.
struct Chunk {
  __m256i lo, hi;
};

RS16_AVX2 inline __m256i ld(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
RS16_AVX2 inline void st(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
RS16_AVX2 inline Chunk load(const uint8_t* p) {
  return {ld(p), ld(p + 32)};
}
RS16_AVX2 inline void store(uint8_t* p, const Chunk& c) {
  st(p, c.lo);
  st(p + 32, c.hi);
}
RS16_AVX2 inline Chunk add(const Chunk& a, const Chunk& b) {
  return {_mm256_xor_si256(a.lo, b.lo), _mm256_xor_si256(a.hi, b.hi)};
}

// A factor's eight 4-bit tables, each row of gf16::MulTable in both lanes, held in registers
// while a butterfly runs over a slice.
struct Factor {
  __m256i t0, t1, t2, t3, t4, t5, t6, t7;
};

using Rows = const __m128i*;

// gf16::mul_table builds every factor's tables in one array; where it does (checked once), they
// are found by index without a call for each factor.
inline const gf16::MulTable* all_tables() {
  static const gf16::MulTable* const all = [] {
    const gf16::MulTable* first = &gf16::mul_table(0);
    return &gf16::mul_table(gf16::FIELD_MODULUS) == first + gf16::FIELD_MODULUS ? first : nullptr;
  }();
  return all;
}

inline Rows rows_of(uint16_t log_m) {
  const gf16::MulTable* all = all_tables();
  return reinterpret_cast<Rows>((all ? all[log_m] : gf16::mul_table(log_m)).nibble);
}

// A row in both lanes by one load: GCC 12 makes the intrinsic a load and a lane insert, which
// takes a shuffle unit each time a butterfly starts.
RS16_AVX2 inline __m256i row(Rows r, int k) {
  __m256i v;
  asm("vbroadcasti128 %1, %0" : "=x"(v) : "m"(r[k]));
  return v;
}

RS16_AVX2 inline Factor factor(Rows r) {
  return {row(r, 0), row(r, 1), row(r, 2), row(r, 3), row(r, 4), row(r, 5), row(r, 6), row(r, 7)};
}

// y * m: one PSHUFB for each 4-bit part of y and byte of the product. The low byte's parts are
// looked up before the high byte's are taken apart, and the callers load what they add to the
// product only when they add it, so that beside the eight tables few registers are live.
RS16_AVX2 inline Chunk product(const Chunk& y, const Factor& f) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i l0 = _mm256_and_si256(y.lo, mask);
  const __m256i l1 = _mm256_and_si256(_mm256_srli_epi16(y.lo, 4), mask);
  __m256i lo = _mm256_xor_si256(_mm256_shuffle_epi8(f.t0, l0), _mm256_shuffle_epi8(f.t1, l1));
  __m256i hi = _mm256_xor_si256(_mm256_shuffle_epi8(f.t4, l0), _mm256_shuffle_epi8(f.t5, l1));
  const __m256i h0 = _mm256_and_si256(y.hi, mask);
  const __m256i h1 = _mm256_and_si256(_mm256_srli_epi16(y.hi, 4), mask);
  lo = _mm256_xor_si256(
      lo, _mm256_xor_si256(_mm256_shuffle_epi8(f.t2, h0), _mm256_shuffle_epi8(f.t3, h1)));
  hi = _mm256_xor_si256(
      hi, _mm256_xor_si256(_mm256_shuffle_epi8(f.t6, h0), _mm256_shuffle_epi8(f.t7, h1)));
  return {lo, hi};
}

// Where the results of an ifft butterfly go: back in place, or added to the runs of the sum.
struct InPlace {
  static constexpr bool SUM = false;
};
struct ToSum {
  static constexpr bool SUM = true;
  uint8_t* sx;
  uint8_t* sy;
};

// p += q at offset i
RS16_AVX2 inline void add_at(uint8_t* p, const Chunk& q) {
  store(p, add(load(p), q));
}

// ---- The loops of one butterfly over whole runs, in assembly. Beside the eight tables and the
// mask, which stay in registers throughout, a chunk needs six registers; GCC 12, given the same
// in intrinsics, keeps more values live at once and reloads tables from the stack in every
// iteration. Here the 24 vector operations of a butterfly are all it asks of the vector units.
// `bytes` is a non-zero multiple of CHUNK_BYTES; %[i] runs over it.

// clang-format off
#define RS16_TABLES                                                                                \
  [m] "x"(mask), [t0] "x"(f.t0), [t1] "x"(f.t1), [t2] "x"(f.t2), [t3] "x"(f.t3),                   \
  [t4] "x"(f.t4), [t5] "x"(f.t5), [t6] "x"(f.t6), [t7] "x"(f.t7), [n] "r"(bytes)
#define RS16_TEMPS                                                                                 \
  [i] "+r"(i), [a] "=&x"(a), [b] "=&x"(b), [c] "=&x"(c), [d] "=&x"(d), [e] "=&x"(e), [g] "=&x"(g)
#define RS16_LOOP_END                                                                              \
  "add $64, %[i]\n\t"                                                                              \
  "cmp %[n], %[i]\n\t"                                                                             \
  "jb 1b"

// The terms of half b of y (the low or the high bytes of its elements) in the low (d) and the
// high (e) byte of the product: its 4-bit parts into b and c, then one look-up for each part and
// byte, the first half's starting d and e, the second's added to them.
#define RS16_PARTS                                                                                 \
  "vpsrlw $4, %[b], %[c]\n\t"                                                                      \
  "vpand %[m], %[b], %[b]\n\t"                                                                     \
  "vpand %[m], %[c], %[c]\n\t"
#define RS16_FIRST_HALF                                                                            \
  RS16_PARTS                                                                                       \
  "vpshufb %[b], %[t0], %[d]\n\t"                                                                  \
  "vpshufb %[c], %[t1], %[e]\n\t"                                                                  \
  "vpxor %[e], %[d], %[d]\n\t"                                                                     \
  "vpshufb %[b], %[t4], %[e]\n\t"                                                                  \
  "vpshufb %[c], %[t5], %[g]\n\t"                                                                  \
  "vpxor %[g], %[e], %[e]\n\t"
// The lookups of the high nibbles' tables, added to the low ones' sums in d and e.
#define RS16_HIGH_LOOKUPS                                                                          \
  "vpshufb %[b], %[t2], %[g]\n\t"                                                                  \
  "vpxor %[g], %[d], %[d]\n\t"                                                                     \
  "vpshufb %[c], %[t3], %[g]\n\t"                                                                  \
  "vpxor %[g], %[d], %[d]\n\t"                                                                     \
  "vpshufb %[b], %[t6], %[g]\n\t"                                                                  \
  "vpxor %[g], %[e], %[e]\n\t"                                                                     \
  "vpshufb %[c], %[t7], %[g]\n\t"                                                                  \
  "vpxor %[g], %[e], %[e]\n\t"
#define RS16_SECOND_HALF                                                                           \
  RS16_PARTS                                                                                       \
  RS16_HIGH_LOOKUPS

// fft: x ^= y * m, y ^= x.
RS16_AVX2 inline void fft_loop(uint8_t* x, uint8_t* y, size_t bytes, const Factor& f,
                               __m256i mask) {
  if (bytes == 0)
    return;
  size_t i = 0;
  __m256i a, b, c, d, e, g;
  asm volatile(
      "1:\n\t"
      "vmovdqu (%[y],%[i]), %[b]\n\t"
      RS16_FIRST_HALF
      "vmovdqu 32(%[y],%[i]), %[b]\n\t"
      RS16_SECOND_HALF
      "vpxor (%[x],%[i]), %[d], %[d]\n\t"
      "vpxor 32(%[x],%[i]), %[e], %[e]\n\t"
      "vmovdqu %[d], (%[x],%[i])\n\t"
      "vmovdqu %[e], 32(%[x],%[i])\n\t"
      "vpxor (%[y],%[i]), %[d], %[d]\n\t"
      "vpxor 32(%[y],%[i]), %[e], %[e]\n\t"
      "vmovdqu %[d], (%[y],%[i])\n\t"
      "vmovdqu %[e], 32(%[y],%[i])\n\t"
      RS16_LOOP_END
      : RS16_TEMPS
      : [x] "r"(x), [y] "r"(y), RS16_TABLES
      : "memory", "cc");
  (void)a;
}

// ifft: y ^= x, x ^= y * m, x read from xs and y from ys (in place, or from shards).
RS16_AVX2 inline void ifft_loop(uint8_t* x, uint8_t* y, const uint8_t* xs, const uint8_t* ys,
                                size_t bytes, const Factor& f, __m256i mask) {
  if (bytes == 0)
    return;
  size_t i = 0;
  __m256i a, b, c, d, e, g;
  asm volatile(
      "1:\n\t"
      "vmovdqu (%[xs],%[i]), %[a]\n\t"
      "vpxor (%[ys],%[i]), %[a], %[b]\n\t"
      "vmovdqu %[b], (%[y],%[i])\n\t"
      RS16_FIRST_HALF
      "vpxor %[a], %[d], %[d]\n\t"
      "vmovdqu 32(%[xs],%[i]), %[a]\n\t"
      "vpxor 32(%[ys],%[i]), %[a], %[b]\n\t"
      "vmovdqu %[b], 32(%[y],%[i])\n\t"
      "vpxor %[a], %[e], %[e]\n\t"
      RS16_SECOND_HALF
      "vmovdqu %[d], (%[x],%[i])\n\t"
      "vmovdqu %[e], 32(%[x],%[i])\n\t"
      RS16_LOOP_END
      : RS16_TEMPS
      : [x] "r"(x), [y] "r"(y), [xs] "r"(xs), [ys] "r"(ys), RS16_TABLES
      : "memory", "cc");
}

// ifft with the results added to sx and sy: sy ^= y ^ x, sx ^= x ^ (y ^ x) * m.
RS16_AVX2 inline void ifft_sum_loop(const uint8_t* x, const uint8_t* y, uint8_t* sx, uint8_t* sy,
                                    size_t bytes, const Factor& f, __m256i mask) {
  if (bytes == 0)
    return;
  size_t i = 0;
  __m256i a, b, c, d, e, g;
  asm volatile(
      "1:\n\t"
      "vmovdqu (%[x],%[i]), %[a]\n\t"
      "vpxor (%[y],%[i]), %[a], %[b]\n\t"
      "vpxor (%[sy],%[i]), %[b], %[g]\n\t"
      "vmovdqu %[g], (%[sy],%[i])\n\t"
      RS16_FIRST_HALF
      "vpxor %[a], %[d], %[d]\n\t"
      "vmovdqu 32(%[x],%[i]), %[a]\n\t"
      "vpxor 32(%[y],%[i]), %[a], %[b]\n\t"
      "vpxor 32(%[sy],%[i]), %[b], %[g]\n\t"
      "vmovdqu %[g], 32(%[sy],%[i])\n\t"
      "vpxor %[a], %[e], %[e]\n\t"
      RS16_SECOND_HALF
      "vpxor (%[sx],%[i]), %[d], %[d]\n\t"
      "vpxor 32(%[sx],%[i]), %[e], %[e]\n\t"
      "vmovdqu %[d], (%[sx],%[i])\n\t"
      "vmovdqu %[e], 32(%[sx],%[i])\n\t"
      RS16_LOOP_END
      : RS16_TEMPS
      : [x] "r"(x), [y] "r"(y), [sx] "r"(sx), [sy] "r"(sy), RS16_TABLES
      : "memory", "cc");
}
// An ifft butterfly whose results the next transform's first layers take on at once, the factor
// of their butterflies 0: y' = y ^ x and x' = x ^ y' * m as in ifft_loop (or sx ^= x', sy ^= y'
// with SUM), then the stored y is y' ^ x' (the next butterfly (x, y)) and with Z the stored x is
// x' ^ z (the next butterfly (z, x), z done before). y' stays in registers for that, so the
// 4-bit parts are taken from copies.
#define RS16_PARTS_OF(v)                                                                           \
  "vpsrlw $4, %[" v "], %[c]\n\t"                                                                  \
  "vpand %[m], %[" v "], %[b]\n\t"                                                                 \
  "vpand %[m], %[c], %[c]\n\t"
#define RS16_FOLD_LOOP(SUM_PART, Z_PART)                                                           \
  "1:\n\t"                                                                                         \
  "vmovdqu (%[x],%[i]), %[yl]\n\t"                                                                 \
  "vpxor (%[y],%[i]), %[yl], %[yl]\n\t"                                                            \
  RS16_PARTS_OF("yl")                                                                              \
  "vpshufb %[b], %[t0], %[d]\n\t"                                                                  \
  "vpshufb %[c], %[t1], %[e]\n\t"                                                                  \
  "vpxor %[e], %[d], %[d]\n\t"                                                                     \
  "vpshufb %[b], %[t4], %[e]\n\t"                                                                  \
  "vpshufb %[c], %[t5], %[g]\n\t"                                                                  \
  "vpxor %[g], %[e], %[e]\n\t"                                                                     \
  "vmovdqu 32(%[x],%[i]), %[yh]\n\t"                                                               \
  "vpxor 32(%[y],%[i]), %[yh], %[yh]\n\t"                                                          \
  RS16_PARTS_OF("yh")                                                                              \
  RS16_HIGH_LOOKUPS                                                                                \
  "vpxor (%[x],%[i]), %[d], %[d]\n\t"                                                              \
  "vpxor 32(%[x],%[i]), %[e], %[e]\n\t"                                                            \
  SUM_PART                                                                                         \
  "vpxor %[d], %[yl], %[yl]\n\t"                                                                   \
  "vpxor %[e], %[yh], %[yh]\n\t"                                                                   \
  "vmovdqu %[yl], (%[oy],%[i])\n\t"                                                                \
  "vmovdqu %[yh], 32(%[oy],%[i])\n\t"                                                              \
  Z_PART                                                                                           \
  "vmovdqu %[d], (%[ox],%[i])\n\t"                                                                 \
  "vmovdqu %[e], 32(%[ox],%[i])\n\t"                                                               \
  RS16_LOOP_END
#define RS16_FOLD_SUM                                                                              \
  "vpxor (%[ox],%[i]), %[d], %[d]\n\t"                                                             \
  "vpxor 32(%[ox],%[i]), %[e], %[e]\n\t"                                                           \
  "vpxor (%[oy],%[i]), %[yl], %[yl]\n\t"                                                           \
  "vpxor 32(%[oy],%[i]), %[yh], %[yh]\n\t"
#define RS16_FOLD_Z                                                                                \
  "vpxor (%[z],%[i]), %[d], %[d]\n\t"                                                              \
  "vpxor 32(%[z],%[i]), %[e], %[e]\n\t"

// The outputs go to ox and oy: x and y themselves, or with Sum the runs of the sum they are added
// to. z is null without Z.
template <bool Sum, bool Z>
RS16_AVX2 inline void ifft_fold_loop(const uint8_t* x, const uint8_t* y, uint8_t* ox, uint8_t* oy,
                                     const uint8_t* z, size_t bytes, const Factor& f,
                                     __m256i mask) {
  if (bytes == 0)
    return;
  size_t i = 0;
  __m256i yl, yh, b, c, d, e, g;
#define RS16_FOLD_OPERANDS                                                                         \
  : [i] "+r"(i), [yl] "=&x"(yl), [yh] "=&x"(yh), [b] "=&x"(b), [c] "=&x"(c), [d] "=&x"(d),        \
    [e] "=&x"(e), [g] "=&x"(g)                                                                     \
  : [x] "r"(x), [y] "r"(y), [ox] "r"(ox), [oy] "r"(oy), [z] "r"(z), RS16_TABLES                    \
  : "memory", "cc"
  if constexpr (Sum && Z)
    asm volatile(RS16_FOLD_LOOP(RS16_FOLD_SUM, RS16_FOLD_Z) RS16_FOLD_OPERANDS);
  else if constexpr (Sum)
    asm volatile(RS16_FOLD_LOOP(RS16_FOLD_SUM, "") RS16_FOLD_OPERANDS);
  else if constexpr (Z)
    asm volatile(RS16_FOLD_LOOP("", RS16_FOLD_Z) RS16_FOLD_OPERANDS);
  else
    asm volatile(RS16_FOLD_LOOP("", "") RS16_FOLD_OPERANDS);
#undef RS16_FOLD_OPERANDS
}
// clang-format on

#undef RS16_FOLD_Z
#undef RS16_FOLD_SUM
#undef RS16_FOLD_LOOP
#undef RS16_PARTS_OF
#undef RS16_SECOND_HALF
#undef RS16_HIGH_LOOKUPS
#undef RS16_FIRST_HALF
#undef RS16_PARTS
#undef RS16_LOOP_END
#undef RS16_TEMPS
#undef RS16_TABLES

RS16_AVX2 inline __m256i nibble_mask() {
  return _mm256_set1_epi8(0x0f);
}

// ---- Butterflies over whole runs of `bytes`, m given by its tables or, as `nullptr`, 0.

// fft: x ^= y * m, y ^= x.
RS16_AVX2 inline void fft_run(uint8_t* x, uint8_t* y, Rows m, size_t bytes) {
  if (!m) {
    for (size_t i = 0; i < bytes; i += CHUNK_BYTES)
      add_at(y + i, load(x + i));
    return;
  }
  const Factor f = factor(m);
  const __m256i mask = nibble_mask();
  fft_loop(x, y, bytes, f, mask);
}

// ifft: y ^= x, x ^= y * m.
template <class Out = InPlace>
RS16_AVX2 inline void ifft_run(uint8_t* x, uint8_t* y, Rows m, size_t bytes, const Out& out = {}) {
  if (!m) {
    for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
      const Chunk b = add(load(y + i), load(x + i));
      if constexpr (Out::SUM) {
        add_at(out.sy + i, b);
        add_at(out.sx + i, load(x + i));
      } else {
        store(y + i, b);
      }
    }
    return;
  }
  const Factor f = factor(m);
  const __m256i mask = nibble_mask();
  if constexpr (Out::SUM)
    ifft_sum_loop(x, y, out.sx, out.sy, bytes, f, mask);
  else
    ifft_loop(x, y, x, y, bytes, f, mask);
}

// y = ys ^ xs, x = xs ^ y * m, the last chunk's inputs read from xlast and ylast where those are
// given.
RS16_AVX2 inline void ifft_run_from(uint8_t* x, uint8_t* y, const uint8_t* xs, const uint8_t* ys,
                                    const uint8_t* xlast, const uint8_t* ylast, Rows m,
                                    size_t bytes) {
  const Factor f = factor(m);
  const __m256i mask = nibble_mask();
  const size_t whole = xlast ? bytes - CHUNK_BYTES : bytes;
  ifft_loop(x, y, xs, ys, whole, f, mask);
  if (xlast)
    ifft_loop(x + whole, y + whole, xlast, ylast, CHUNK_BYTES, f, mask);
}

// ---- The kernels of single butterflies, where FIELD_MODULUS is the factor 1.

RS16_AVX2 void xor_into(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES)
    store(x + i, add(load(x + i), load(y + i)));
}

RS16_AVX2 void mul(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes) {
  const Factor f = factor(rows_of(log_m));
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES)
    store(x + i, product(load(y + i), f));
}

RS16_AVX2 void fft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  fft_run(x, y, rows_of(log_m), bytes);
}

RS16_AVX2 void ifft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  ifft_run(x, y, rows_of(log_m), bytes);
}

RS16_AVX2 void ifft_butterfly_from(uint8_t* x, uint8_t* y, const uint8_t* xs, const uint8_t* ys,
                                   const uint8_t* xlast, const uint8_t* ylast, uint16_t log_m,
                                   size_t bytes) {
  ifft_run_from(x, y, xs, ys, xlast, ylast, rows_of(log_m), bytes);
}

// ---- Passes of two and three layers, where FIELD_MODULUS is the factor 0: every butterfly runs
// over a slice of its runs with its factor's tables in registers (sixteen hold the tables of one
// factor and the chunks of one butterfly, no more), and the slice is small enough that the
// pass's later butterflies find it in L1. The last layer adds its results to the sum directly.

constexpr size_t SLICE = 32 * CHUNK_BYTES;

// The next slice of `left` bytes: a short remainder joins the slice before it, since every slice
// costs each butterfly its tables and loop again (36 chunks, a 1,140-byte shard's two positions,
// are one slice, not 32 and 4).
inline size_t slice(size_t left) {
  return left <= SLICE + SLICE / 2 ? left : SLICE;
}

inline Rows rows_or_zero(uint16_t log_m) {
  return log_m == gf16::FIELD_MODULUS ? nullptr : rows_of(log_m);
}

RS16_AVX2 void fft2(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                    uint16_t second) {
  const Rows mo = rows_or_zero(outer), m1 = rows_or_zero(first), m2 = rows_or_zero(second);
  for (size_t i = 0, n = 0; i < bytes; i += n) {
    n = slice(bytes - i);
    uint8_t* p = a + i;
    fft_run(p, p + 2 * gap, mo, n);
    fft_run(p + gap, p + 3 * gap, mo, n);
    fft_run(p, p + gap, m1, n);
    fft_run(p + 2 * gap, p + 3 * gap, m2, n);
  }
}

RS16_AVX2 void ifft2(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                     uint16_t second, uint8_t* sum) {
  const Rows mo = rows_or_zero(outer), m1 = rows_or_zero(first), m2 = rows_or_zero(second);
  for (size_t i = 0, n = 0; i < bytes; i += n) {
    n = slice(bytes - i);
    uint8_t* p = a + i;
    ifft_run(p, p + gap, m1, n);
    ifft_run(p + 2 * gap, p + 3 * gap, m2, n);
    if (sum) {
      uint8_t* s = sum + i;
      ifft_run(p, p + 2 * gap, mo, n, ToSum{s, s + 2 * gap});
      ifft_run(p + gap, p + 3 * gap, mo, n, ToSum{s + gap, s + 3 * gap});
    } else {
      ifft_run(p, p + 2 * gap, mo, n);
      ifft_run(p + gap, p + 3 * gap, mo, n);
    }
  }
}

RS16_AVX2 void fft3(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs) {
  Rows m[7];
  for (int k = 0; k < 7; ++k)
    m[k] = rows_or_zero(logs[k]);
  for (size_t i = 0, n = 0; i < bytes; i += n) {
    n = slice(bytes - i);
    auto at = [&](size_t k) { return a + i + k * gap; };
    for (size_t k = 0; k < 4; ++k)
      fft_run(at(k), at(k + 4), m[6], n);
    for (size_t k = 0; k < 2; ++k) {
      fft_run(at(k), at(k + 2), m[4], n);
      fft_run(at(k + 4), at(k + 6), m[5], n);
    }
    for (size_t k = 0; k < 4; ++k)
      fft_run(at(2 * k), at(2 * k + 1), m[k], n);
  }
}

RS16_AVX2 void ifft3(uint8_t* a, size_t gap, size_t bytes, const uint16_t* logs, uint8_t* sum) {
  Rows m[7];
  for (int k = 0; k < 7; ++k)
    m[k] = rows_or_zero(logs[k]);
  for (size_t i = 0, n = 0; i < bytes; i += n) {
    n = slice(bytes - i);
    auto at = [&](size_t k) { return a + i + k * gap; };
    for (size_t k = 0; k < 4; ++k)
      ifft_run(at(2 * k), at(2 * k + 1), m[k], n);
    for (size_t k = 0; k < 2; ++k) {
      ifft_run(at(k), at(k + 2), m[4], n);
      ifft_run(at(k + 4), at(k + 6), m[5], n);
    }
    for (size_t k = 0; k < 4; ++k) {
      if (sum) {
        uint8_t* s = sum + i + k * gap;
        ifft_run(at(k), at(k + 4), m[6], n, ToSum{s, s + 4 * gap});
      } else {
        ifft_run(at(k), at(k + 4), m[6], n);
      }
    }
  }
}

// ifft_fold_loop over whole runs, the factor m given by its tables or as `nullptr` 0 (then x' = x,
// and y ^ x ^ x leaves y as it was).
template <bool Sum, bool Z>
RS16_AVX2 inline void ifft_fold_run(const uint8_t* x, const uint8_t* y, uint8_t* ox, uint8_t* oy,
                                    const uint8_t* z, Rows m, size_t bytes) {
  if (m) {
    ifft_fold_loop<Sum, Z>(x, y, ox, oy, z, bytes, factor(m), nibble_mask());
    return;
  }
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    Chunk xv = load(x + i);
    Chunk yv = add(load(y + i), xv);
    if constexpr (Sum) {
      xv = add(xv, load(ox + i));
      yv = add(yv, load(oy + i));
    }
    store(oy + i, add(yv, xv));
    if constexpr (Z)
      xv = add(xv, load(z + i));
    store(ox + i, xv);
  }
}

// The next transform's first two layers fold into this one's last where their factors are 0, as
// they are for every transform at offset 0: its (a, c), (b, d) and (a, b) butterflies are then
// sums, taken on as the ifft's last layer stores, and only (c, d) is left.
RS16_AVX2 void ifft2_fft2(uint8_t* a, size_t gap, size_t bytes, uint16_t outer, uint16_t first,
                          uint16_t second, uint8_t* sum, uint16_t fft_outer, uint16_t fft_first,
                          uint16_t fft_second) {
  if (fft_outer != gf16::FIELD_MODULUS || fft_first != gf16::FIELD_MODULUS) {
    ifft2(a, gap, bytes, outer, first, second, sum);
    fft2(sum ? sum : a, gap, bytes, fft_outer, fft_first, fft_second);
    return;
  }
  const Rows mo = rows_or_zero(outer), m1 = rows_or_zero(first), m2 = rows_or_zero(second);
  const Rows ms = rows_or_zero(fft_second);
  for (size_t i = 0, n = 0; i < bytes; i += n) {
    n = slice(bytes - i);
    uint8_t* p = a + i;
    ifft_run(p, p + gap, m1, n);
    ifft_run(p + 2 * gap, p + 3 * gap, m2, n);
    uint8_t* o = sum ? sum + i : p;
    if (sum) {
      ifft_fold_run<true, false>(p, p + 2 * gap, o, o + 2 * gap, nullptr, mo, n);
      ifft_fold_run<true, true>(p + gap, p + 3 * gap, o + gap, o + 3 * gap, o, mo, n);
    } else {
      ifft_fold_run<false, false>(p, p + 2 * gap, o, o + 2 * gap, nullptr, mo, n);
      ifft_fold_run<false, true>(p + gap, p + 3 * gap, o + gap, o + 3 * gap, o, mo, n);
    }
    fft_run(o + 2 * gap, o + 3 * gap, ms, n);
  }
}

} // namespace

const Kernels* avx2_kernels() {
  static const Kernels k{"avx2", xor_into, mul,   fft_butterfly,       ifft_butterfly, fft2,
                         ifft2,  fft3,     ifft3, ifft_butterfly_from, ifft2_fft2};
  return __builtin_cpu_supports("avx2") ? &k : nullptr;
}

} // namespace tarvi_common::video::rs16

#else

namespace tarvi_common::video::rs16 {
const Kernels* avx2_kernels() {
  return nullptr;
}
} // namespace tarvi_common::video::rs16

#endif
