/*
 * Builds the lookup tables for arithmetic in a 16-bit binary field whose elements are written in a
 * Cantor basis, where addition is XOR and multiplication adds logarithms. build_log_exp has to run
 * before build_skew, which multiplies through its result, and the per-multiplier tables are
 * derived from both arrays. Each table set is built on first use in a function-local static, so
 * concurrent first callers wait for one build and later ones share it.
 */
#include "common/src/video/gf16.h"

#include <memory>
#include <mutex>

namespace tarvi_common::video::gf16 {

namespace {

constexpr unsigned POLYNOMIAL = 0x1002D;
constexpr std::array<uint16_t, FIELD_BITS> CANTOR_BASIS = {
    0x0001, 0xACCA, 0x3C0E, 0x163E, 0xC582, 0xED2E, 0x914C, 0x4012,
    0x6C98, 0x10D8, 0x6A72, 0xB900, 0xFDB8, 0xFB34, 0xFF38, 0x991E};

void build_log_exp(Tables& t) {
  // Logarithms of the polynomial-basis elements by walking the powers of x.
  unsigned state = 1;
  for (unsigned i = 0; i < FIELD_MODULUS; ++i) {
    // For now `exp` holds logarithms, the reverse of its final role. A state of 0x8000 shifts to
    // 0x10000 and is reduced to 0x002D.
    t.exp[state] = static_cast<uint16_t>(i);
    state <<= 1;
    if (state >= FIELD_ORDER)
      state ^= POLYNOMIAL;
  }
  // Zero has no logarithm; FIELD_MODULUS stands in for it.
  t.exp[0] = FIELD_MODULUS;

  // Cantor-basis element -> polynomial-basis element.
  t.log[0] = 0;
  // `log` serves as scratch for the basis change. Entry 3 is entry 1 XOR the second basis value:
  // 0x0001 ^ 0xACCA = 0xACCB.
  for (unsigned i = 0; i < FIELD_BITS; ++i) {
    const unsigned width = 1u << i;
    for (unsigned j = 0; j < width; ++j)
      t.log[j + width] = t.log[j] ^ CANTOR_BASIS[i];
  }
  // Joins both maps into the final logarithms. This needs the temporary `exp`, which the next loop
  // overwrites with the inverse.
  for (unsigned i = 0; i < FIELD_ORDER; ++i)
    t.log[i] = t.exp[t.log[i]];
  for (unsigned i = 0; i < FIELD_ORDER; ++i)
    t.exp[t.log[i]] = static_cast<uint16_t>(i);
  // A sum of logarithms may come out as FIELD_MODULUS instead of 0; both must give the element
  // one.
  t.exp[FIELD_MODULUS] = t.exp[0];
}

// The second factor is passed as its logarithm, so a zero there cannot be expressed; only `a` is
// checked.
uint16_t mul(const Tables& t, uint16_t a, uint16_t log_b) {
  return a == 0 ? 0 : t.exp[add_mod(t.log[a], log_b)];
}

// Factors of the subspace polynomials of the novel basis: skew[j + s] for the blocks of each
// level, found from the normalised vanishing polynomial of the level below.
void build_skew(Tables& t) {
  std::array<uint16_t, FIELD_BITS - 1> temp{};
  for (unsigned i = 1; i < FIELD_BITS; ++i)
    temp[i - 1] = static_cast<uint16_t>(1u << i);

  for (unsigned m = 0; m < FIELD_BITS - 1; ++m) {
    const unsigned step = 1u << (m + 1);
    t.skew[(1u << m) - 1] = 0;
    for (unsigned i = m; i < FIELD_BITS - 1; ++i) {
      const unsigned s = 1u << (i + 1);
      // Each pass doubles the filled range. For m = 0 it writes skew[2] = 2, then skew[4] = 4 and
      // skew[6] = 6.
      for (unsigned j = (1u << m) - 1; j < s; j += step)
        t.skew[j + s] = t.skew[j] ^ temp[i];
    }
    // From here temp[m] is a logarithm, that of 1 / (t * (t + 1)) for its old value t, so the
    // skews of this level must already be written. The loop below maps each later t to t * (t + 1)
    // times that factor.
    temp[m] = static_cast<uint16_t>(FIELD_MODULUS - t.log[mul(t, temp[m], t.log[temp[m] ^ 1])]);
    for (unsigned i = m + 1; i < FIELD_BITS - 1; ++i) {
      const uint16_t sum = add_mod(t.log[temp[i] ^ 1], temp[m]);
      temp[i] = mul(t, temp[i], sum);
    }
  }
  // Converted only now, because the steps above XOR field elements. A zero skew becomes
  // FIELD_MODULUS.
  for (unsigned i = 0; i < FIELD_MODULUS; ++i)
    t.skew[i] = t.log[t.skew[i]];
}

std::unique_ptr<Tables> build_tables() {
  auto t = std::make_unique<Tables>();
  build_log_exp(*t);
  build_skew(*t);
  return t;
}

std::unique_ptr<MulTable[]> build_mul_tables(const Tables& t) {
  auto out = std::make_unique<MulTable[]>(FIELD_ORDER);
  for (unsigned log_m = 0; log_m < FIELD_ORDER; ++log_m) {
    MulTable& m = out[log_m];
    for (unsigned k = 0; k < 4; ++k) {
      for (unsigned v = 0; v < 16; ++v) {
        // Multiplication distributes over XOR, so a product is the XOR of one lookup per input
        // nibble. For 0x1234 the low byte is nibble[0][4] ^ nibble[1][3] ^ nibble[2][2] ^
        // nibble[3][1]; tables 4 to 7 give the high byte.
        const uint16_t p = mul(t, static_cast<uint16_t>(v << (4 * k)), log_m);
        m.nibble[k][v] = static_cast<uint8_t>(p);
        m.nibble[4 + k][v] = static_cast<uint8_t>(p >> 8);
      }
    }
  }
  return out;
}

// Column k of the 16x16 bit matrix of a product is the product of bit k alone; each 8x8 block
// is then laid out row by row, the row of output bit b in byte 7 - b.
std::unique_ptr<BitMatrices[]> build_bit_matrices(const Tables& t) {
  auto out = std::make_unique<BitMatrices[]>(FIELD_ORDER);
  for (unsigned log_m = 0; log_m < FIELD_ORDER; ++log_m) {
    std::array<uint16_t, FIELD_BITS> column{};
    for (unsigned k = 0; k < FIELD_BITS; ++k)
      column[k] = mul(t, static_cast<uint16_t>(1u << k), static_cast<uint16_t>(log_m));
    auto block = [&](unsigned out_byte, unsigned in_byte) {
      uint64_t m = 0;
      for (unsigned b = 0; b < 8; ++b) {
        uint64_t row = 0;
        for (unsigned k = 0; k < 8; ++k)
          row |= uint64_t{(column[8 * in_byte + k] >> (8 * out_byte + b)) & 1u} << k;
        m |= row << (8 * (7 - b));
      }
      return m;
    };
    // Order: low output byte from the low and high input bytes, then the high output byte from the
    // same two.
    out[log_m] = {block(0, 0), block(0, 1), block(1, 0), block(1, 1)};
  }
  return out;
}

} // namespace

const Tables& tables() {
  static const std::unique_ptr<Tables> t = build_tables();
  return *t;
}

const MulTable& mul_table(uint16_t log_m) {
  static const std::unique_ptr<MulTable[]> all = build_mul_tables(tables());
  return all[log_m];
}

const BitMatrices& bit_matrices(uint16_t log_m) {
  static const std::unique_ptr<BitMatrices[]> all = build_bit_matrices(tables());
  return all[log_m];
}

// In-place Walsh-Hadamard transform with sums and differences modulo FIELD_MODULUS. `n` must be a
// power of two, or i + dist would run past the end. For n = 4 it pairs (0,1) and (2,3), then (0,2)
// and (1,3).
void fwht(uint16_t* data, size_t n) {
  for (size_t dist = 1; dist < n; dist <<= 1) {
    for (size_t r = 0; r < n; r += dist << 1) {
      for (size_t i = r; i < r + dist; ++i) {
        const uint16_t a = data[i];
        const uint16_t b = data[i + dist];
        data[i] = add_mod(a, b);
        data[i + dist] = sub_mod(a, b);
      }
    }
  }
}

} // namespace tarvi_common::video::gf16
