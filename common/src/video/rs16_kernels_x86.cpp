// SSSE3 and the older AVX2 form of the recovery-code loops: the product of a chunk is eight table
// look-ups (one per 4-bit part of the element and byte of the product) with PSHUFB.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"
#include "common/src/video/rs16_kernels_pairs.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace tarvi_common::video::rs16 {

namespace {

// ---- AVX2: one chunk is two 32-byte registers (low bytes, high bytes).

// The older form, kept to compare against rs16_kernels_avx2.cpp: a pass is made of single
// butterflies over 1 KB slices of its runs, each butterfly with its tables in registers.

struct Avx2Table {
  // One 16-byte look-up table per entry, repeated in both 128-bit lanes: 0 to 3 give the low byte
  // of the product for the four nibbles of the element, 4 to 7 its high byte.
  __m256i t[8];
};

// The aligned load needs each nibble table to start on a 16-byte boundary. The broadcast is there
// because VPSHUFB looks up within its own 128-bit lane and cannot reach the other.
__attribute__((target("avx2"))) inline Avx2Table avx2_table(uint16_t log_m) {
  const gf16::MulTable& m = gf16::mul_table(log_m);
  Avx2Table out;
  for (int k = 0; k < 8; ++k)
    out.t[k] =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.nibble[k])));
  return out;
}

// Multiplies 32 elements at once, with their low bytes in lo and their high bytes in hi.
// Multiplication by a constant distributes over XOR, so the products of the four nibbles can be
// looked up separately and XORed together.
__attribute__((target("avx2"))) inline void avx2_mul(const Avx2Table& t, __m256i lo, __m256i hi,
                                                     __m256i& plo, __m256i& phi) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i l0 = _mm256_and_si256(lo, mask);
  // There is no shift for single bytes, so the 64-bit shift pulls bits of the next byte into the
  // upper half of each one, and the mask removes them. With 0xAB followed by 0xCD, the first byte
  // becomes 0xDA after the shift and 0x0A after the mask.
  const __m256i l1 = _mm256_and_si256(_mm256_srli_epi64(lo, 4), mask);
  const __m256i h0 = _mm256_and_si256(hi, mask);
  const __m256i h1 = _mm256_and_si256(_mm256_srli_epi64(hi, 4), mask);
  plo = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(t.t[0], l0), _mm256_shuffle_epi8(t.t[1], l1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(t.t[2], h0), _mm256_shuffle_epi8(t.t[3], h1)));
  // The high byte of the product uses the same four index registers, only with the second group of
  // tables.
  phi = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_shuffle_epi8(t.t[4], l0), _mm256_shuffle_epi8(t.t[5], l1)),
      _mm256_xor_si256(_mm256_shuffle_epi8(t.t[6], h0), _mm256_shuffle_epi8(t.t[7], h1)));
}

// Unaligned access, so the runs need no particular alignment, unlike the tables.
__attribute__((target("avx2"))) inline __m256i ld(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void st(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Handles a whole chunk per step, so bytes has to be a multiple of the chunk size.
__attribute__((target("avx2"))) void avx2_xor_into(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    st(x + i, _mm256_xor_si256(ld(x + i), ld(y + i)));
    st(x + i + 32, _mm256_xor_si256(ld(x + i + 32), ld(y + i + 32)));
  }
}

// Both halves of a chunk are loaded before either is stored, since each product byte depends on
// both. That also lets x and y be the same buffer.
__attribute__((target("avx2"))) void avx2_mul_mem(uint8_t* x, const uint8_t* y, uint16_t log_m,
                                                  size_t bytes) {
  const Avx2Table t = avx2_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    __m256i plo, phi;
    avx2_mul(t, ld(y + i), ld(y + i + 32), plo, phi);
    st(x + i, plo);
    st(x + i + 32, phi);
  }
}

// Computes x ^= y * m, then y ^= x with the new x. The tables are set up once per call and then
// stay the same for all chunks, so longer slices spread that cost better.
__attribute__((target("avx2"))) void avx2_fft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m,
                                                        size_t bytes) {
  const Avx2Table t = avx2_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    const __m256i ylo = ld(y + i), yhi = ld(y + i + 32);
    __m256i plo, phi;
    avx2_mul(t, ylo, yhi, plo, phi);
    const __m256i xlo = _mm256_xor_si256(ld(x + i), plo);
    const __m256i xhi = _mm256_xor_si256(ld(x + i + 32), phi);
    st(x + i, xlo);
    st(x + i + 32, xhi);
    st(y + i, _mm256_xor_si256(ylo, xlo));
    st(y + i + 32, _mm256_xor_si256(yhi, xhi));
  }
}

// Undoes avx2_fft_butterfly for the same log_m by reversing its steps: y ^= x brings back the old
// y, and XORing in y * m a second time cancels it from x.
__attribute__((target("avx2"))) void avx2_ifft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m,
                                                         size_t bytes) {
  const Avx2Table t = avx2_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    const __m256i xlo = ld(x + i), xhi = ld(x + i + 32);
    const __m256i ylo = _mm256_xor_si256(ld(y + i), xlo);
    const __m256i yhi = _mm256_xor_si256(ld(y + i + 32), xhi);
    st(y + i, ylo);
    st(y + i + 32, yhi);
    __m256i plo, phi;
    // The product has to be made from the new y; the one loaded from memory would not cancel what
    // the forward step added.
    avx2_mul(t, ylo, yhi, plo, phi);
    st(x + i, _mm256_xor_si256(xlo, plo));
    st(x + i + 32, _mm256_xor_si256(xhi, phi));
  }
}

// ---- SSSE3: one chunk is four 16-byte registers (two of low bytes, two of high bytes).

struct Ssse3Table {
  // Tables in the same order as in Avx2Table, with no second copy because a register is a single
  // lane.
  __m128i t[8];
};

__attribute__((target("ssse3"))) inline Ssse3Table ssse3_table(uint16_t log_m) {
  const gf16::MulTable& m = gf16::mul_table(log_m);
  Ssse3Table out;
  for (int k = 0; k < 8; ++k)
    out.t[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.nibble[k]));
  return out;
}

// Same method as avx2_mul on 16 elements, which is half a chunk, so its callers run it twice per
// chunk.
__attribute__((target("ssse3"))) inline void ssse3_mul(const Ssse3Table& t, __m128i lo, __m128i hi,
                                                       __m128i& plo, __m128i& phi) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i l0 = _mm_and_si128(lo, mask);
  const __m128i l1 = _mm_and_si128(_mm_srli_epi64(lo, 4), mask);
  const __m128i h0 = _mm_and_si128(hi, mask);
  const __m128i h1 = _mm_and_si128(_mm_srli_epi64(hi, 4), mask);
  plo = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.t[0], l0), _mm_shuffle_epi8(t.t[1], l1)),
                      _mm_xor_si128(_mm_shuffle_epi8(t.t[2], h0), _mm_shuffle_epi8(t.t[3], h1)));
  phi = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(t.t[4], l0), _mm_shuffle_epi8(t.t[5], l1)),
                      _mm_xor_si128(_mm_shuffle_epi8(t.t[6], h0), _mm_shuffle_epi8(t.t[7], h1)));
}

__attribute__((target("ssse3"))) inline __m128i ld16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("ssse3"))) inline void st16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// XOR treats low and high bytes alike, so this can step by single registers and ignore the chunk
// layout.
__attribute__((target("ssse3"))) void ssse3_xor_into(uint8_t* x, const uint8_t* y, size_t bytes) {
  for (size_t i = 0; i < bytes; i += 16)
    st16(x + i, _mm_xor_si128(ld16(x + i), ld16(y + i)));
}

__attribute__((target("ssse3"))) void ssse3_mul_mem(uint8_t* x, const uint8_t* y, uint16_t log_m,
                                                    size_t bytes) {
  const Ssse3Table t = ssse3_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    // The two bytes of an element lie 32 bytes apart, so h = 0 pairs bytes 0 to 15 with 32 to 47,
    // and h = 16 pairs bytes 16 to 31 with 48 to 63.
    for (size_t h = 0; h < 32; h += 16) {
      __m128i plo, phi;
      ssse3_mul(t, ld16(y + i + h), ld16(y + i + 32 + h), plo, phi);
      st16(x + i + h, plo);
      st16(x + i + 32 + h, phi);
    }
  }
}

__attribute__((target("ssse3"))) void ssse3_fft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m,
                                                          size_t bytes) {
  const Ssse3Table t = ssse3_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xl = x + i + h;
      uint8_t* xh = xl + 32;
      uint8_t* yl = y + i + h;
      uint8_t* yh = yl + 32;
      // Both halves of y stay in registers because they are needed twice, for the product and for
      // the final XOR.
      const __m128i ylo = ld16(yl), yhi = ld16(yh);
      __m128i plo, phi;
      ssse3_mul(t, ylo, yhi, plo, phi);
      const __m128i xlo = _mm_xor_si128(ld16(xl), plo);
      const __m128i xhi = _mm_xor_si128(ld16(xh), phi);
      st16(xl, xlo);
      st16(xh, xhi);
      st16(yl, _mm_xor_si128(ylo, xlo));
      st16(yh, _mm_xor_si128(yhi, xhi));
    }
  }
}

__attribute__((target("ssse3"))) void ssse3_ifft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m,
                                                           size_t bytes) {
  const Ssse3Table t = ssse3_table(log_m);
  for (size_t i = 0; i < bytes; i += CHUNK_BYTES) {
    for (size_t h = 0; h < 32; h += 16) {
      uint8_t* xl = x + i + h;
      uint8_t* xh = xl + 32;
      uint8_t* yl = y + i + h;
      uint8_t* yh = yl + 32;
      const __m128i xlo = ld16(xl), xhi = ld16(xh);
      // As in the AVX2 form, y is restored first, since the product that is removed from x depends
      // on it.
      const __m128i ylo = _mm_xor_si128(ld16(yl), xlo);
      const __m128i yhi = _mm_xor_si128(ld16(yh), xhi);
      st16(yl, ylo);
      st16(yh, yhi);
      __m128i plo, phi;
      ssse3_mul(t, ylo, yhi, plo, phi);
      st16(xl, _mm_xor_si128(xlo, plo));
      st16(xh, _mm_xor_si128(xhi, phi));
    }
  }
}

} // namespace

// Filling the table only takes addresses of functions, so it can happen on a processor without
// AVX2. The functions themselves may run only where the check succeeds, which is why the table is
// handed out only then.
const Kernels* avx2_1k_kernels() {
  static const Kernels k{"avx2-1k",
                         avx2_xor_into,
                         avx2_mul_mem,
                         avx2_fft_butterfly,
                         avx2_ifft_butterfly,
                         fft2_by_pairs<avx2_fft_butterfly, avx2_xor_into>,
                         ifft2_by_pairs<avx2_ifft_butterfly, avx2_xor_into>,
                         fft3_by_pairs<avx2_fft_butterfly, avx2_xor_into>,
                         ifft3_by_pairs<avx2_ifft_butterfly, avx2_xor_into>};
  return __builtin_cpu_supports("avx2") ? &k : nullptr;
}

// Like avx2_1k_kernels(), gives null where the instructions are not supported, and all_kernels()
// then leaves the form out.
const Kernels* ssse3_kernels() {
  static const Kernels k{"ssse3",
                         ssse3_xor_into,
                         ssse3_mul_mem,
                         ssse3_fft_butterfly,
                         ssse3_ifft_butterfly,
                         fft2_by_pairs<ssse3_fft_butterfly, ssse3_xor_into>,
                         ifft2_by_pairs<ssse3_ifft_butterfly, ssse3_xor_into>,
                         fft3_by_pairs<ssse3_fft_butterfly, ssse3_xor_into>,
                         ifft3_by_pairs<ssse3_ifft_butterfly, ssse3_xor_into>};
  return __builtin_cpu_supports("ssse3") ? &k : nullptr;
}

} // namespace tarvi_common::video::rs16

#else

namespace tarvi_common::video::rs16 {
// Defined for other processors too, so that all_kernels() can call it without a platform test of
// its own.
const Kernels* avx2_1k_kernels() {
  return nullptr;
}
const Kernels* ssse3_kernels() {
  return nullptr;
}
} // namespace tarvi_common::video::rs16

#endif
