/*
 * Provides the portable form of the recovery-code loops and the choice among all forms. Products
 * come from eight 16-entry tables per factor, one for each nibble of a 16-bit element and byte of
 * the result. The scalar butterflies also serve as the building blocks of its two- and three-layer
 * passes. The list of usable forms is made once, on first use, and the preferred form is simply
 * its last entry.
 */
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"
#include "common/src/video/rs16_kernels_pairs.h"

#include <cstring>

namespace tarvi_common::video::rs16 {

namespace {

void xor_into(uint8_t* x, const uint8_t* y, size_t bytes) {
  // Steps by 8 bytes, so bytes must be a multiple of 8; memcpy keeps the word access valid at any
  // alignment.
  for (size_t i = 0; i < bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    a ^= b;
    std::memcpy(x + i, &a, 8);
  }
}

// Adds (add == true) or writes the product of one chunk.
template <bool add> inline void mul_chunk(uint8_t* x, const uint8_t* y, const gf16::MulTable& t) {
  // The whole product is gathered here before x is written, so x and y may be the same chunk in
  // mul.
  uint8_t lo[32], hi[32];
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t l = y[i], h = y[32 + i];
    // For the element 0x1234, l is 0x34 and h is 0x12, so the indices are 4, 3, 2 and 1.
    lo[i] = t.nibble[0][l & 15] ^ t.nibble[1][l >> 4] ^ t.nibble[2][h & 15] ^ t.nibble[3][h >> 4];
    hi[i] = t.nibble[4][l & 15] ^ t.nibble[5][l >> 4] ^ t.nibble[6][h & 15] ^ t.nibble[7][h >> 4];
  }
  for (size_t i = 0; i < 32; ++i) {
    if constexpr (add) {
      x[i] ^= lo[i];
      x[32 + i] ^= hi[i];
    } else {
      x[i] = lo[i];
      x[32 + i] = hi[i];
    }
  }
}

void mul(uint8_t* x, const uint8_t* y, uint16_t log_m, size_t bytes) {
  const gf16::MulTable& t = gf16::mul_table(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes)
    mul_chunk<false>(x + i, y + i, t);
}

void fft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const gf16::MulTable& t = gf16::mul_table(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    mul_chunk<true>(x + i, y + i, t);
    // Needs the x just updated; the inverse relies on it to get the old y back first.
    xor_into(y + i, x + i, kChunkBytes);
  }
}

void ifft_butterfly(uint8_t* x, uint8_t* y, uint16_t log_m, size_t bytes) {
  const gf16::MulTable& t = gf16::mul_table(log_m);
  for (size_t i = 0; i < bytes; i += kChunkBytes) {
    xor_into(y + i, x + i, kChunkBytes);
    mul_chunk<true>(x + i, y + i, t);
  }
}

} // namespace

const Kernels& scalar_kernels() {
  static const Kernels k{"scalar",
                         xor_into,
                         mul,
                         fft_butterfly,
                         ifft_butterfly,
                         fft2_by_pairs<fft_butterfly, xor_into>,
                         ifft2_by_pairs<ifft_butterfly, xor_into>,
                         fft3_by_pairs<fft_butterfly, xor_into>,
                         ifft3_by_pairs<ifft_butterfly, xor_into>};
  return k;
}

std::span<const Kernels* const> all_kernels() {
  struct List {
    const Kernels* k[6];
    size_t n = 0;
  };
  static const List list = [] {
    List l;
    // The scalar form needs no processor check, so the list is never empty and back() in
    // best_kernels() is valid.
    l.k[l.n++] = &scalar_kernels();
    // The order is the ranking: a form placed later wins over the earlier ones wherever the
    // processor supports it.
    for (const Kernels* k :
         {ssse3_kernels(), avx2_1k_kernels(), avx2_kernels(), avx512_kernels(), gfni_kernels()})
      if (k)
        l.k[l.n++] = k;
    return l;
  }();
  return {list.k, list.n};
}

const Kernels& best_kernels() {
  static const Kernels& best = *all_kernels().back();
  return best;
}

} // namespace tarvi_common::video::rs16
