#pragma once
// GF(2^16) with elements written in the Cantor basis, as the shard recovery code needs it:
// logarithm and exponent tables, the additive-FFT skew factors and 4-bit multiplication tables.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvi_common::video::gf16 {

inline constexpr unsigned FIELD_BITS = 16;
inline constexpr unsigned FIELD_ORDER = 65536;
// Logarithms are taken modulo 2^16 - 1; FIELD_MODULUS also stands for the logarithm of 0.
inline constexpr unsigned FIELD_MODULUS = 65535;

struct Tables {
  std::array<uint16_t, FIELD_ORDER> log; // element -> logarithm (log of 0 is FIELD_MODULUS)
  std::array<uint16_t, FIELD_ORDER> exp; // logarithm -> element (exp[FIELD_MODULUS] == exp[0] == 1)
  // Logarithm of the butterfly factor of the transform at position i + 1 (FIELD_MODULUS means 0).
  std::array<uint16_t, FIELD_MODULUS> skew;
};

// Built on first use and never changed afterwards.
const Tables& tables();

// For one multiplier: products of every 4-bit part of an element, split into the low and the
// high byte of the product: table[k][v] and table[4 + k][v] are the low and high bytes of
// (v << 4k) times the multiplier. Aligned to a cache line, a table takes two lines, not three.
struct alignas(64) MulTable {
  uint8_t nibble[8][16];
};

// The table for the multiplier whose logarithm is log_m, like mul_log: FIELD_MODULUS multiplies by
// 1 (all 65,536 are built on first use).
const MulTable& mul_table(uint16_t log_m);

// The same products as 8x8 bit matrices over GF(2) in the operand order of GF2P8AFFINEQB (row
// for output bit b in byte 7 - b): the low byte of the product is lo_lo * low byte + lo_hi * high
// byte, the high byte hi_lo * low byte + hi_hi * high byte.
struct BitMatrices {
  uint64_t lo_lo, lo_hi, hi_lo, hi_hi;
};

// Like mul_table: FIELD_MODULUS multiplies by 1 (all 65,536 are built on first use).
const BitMatrices& bit_matrices(uint16_t log_m);

// Sum of logarithms modulo 2^16 - 1, possibly left as 65535 for 0.
inline uint16_t add_mod(unsigned a, unsigned b) {
  unsigned sum = a + b;
  return static_cast<uint16_t>(sum + (sum >> 16));
}

inline uint16_t sub_mod(unsigned a, unsigned b) {
  unsigned dif = a - b;
  return static_cast<uint16_t>(dif + (dif >> 16));
}

// a times the element whose logarithm is log_b.
inline uint16_t mul_log(uint16_t a, uint16_t log_b) {
  if (a == 0)
    return 0;
  const Tables& t = tables();
  return t.exp[add_mod(t.log[a], log_b)];
}

// Walsh-Hadamard transform modulo 2^16 - 1 over n (a power of two) values, in place.
void fwht(uint16_t* data, size_t n);

} // namespace tarvi_common::video::gf16
