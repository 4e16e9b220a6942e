// AVX-512 BW form of the recovery-code loops: a product is four PSHUFB look-ups in the 4-bit
// tables of gf16::MulTable. With 32 registers the tables of three factors stay in registers, so
// two transform layers run in one pass.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"
#include "common/src/video/rs16_kernels_pairs.h"

#if defined(__x86_64__) || defined(__i386__)
// Everything from here to RS16_ZMM_END is compiled for these instructions.
#define RS16_ZMM_FEATURES "avx512f,avx512bw,avx512vl"
#include "common/src/video/rs16_kernels_zmm.h"

namespace tarvi_common::video::rs16 {

namespace {

using zmm::halves;
using zmm::swap_halves;
using zmm::xor3;

// ---- AVX-512 BW: the nibble tables of gf16::MulTable, arranged per half.
struct ShufMul {
  __m512i t[4];

  // zero: FIELD_MODULUS stands for the factor 0 rather than 1.
  explicit ShufMul(uint16_t log_m, bool zero = false) {
    if (zero && log_m == gf16::FIELD_MODULUS) {
      for (auto& v : t)
        v = _mm512_setzero_si512();
      return;
    }
    const auto& n = gf16::mul_table(log_m).nibble;
    // Own half: low from the low byte's nibbles, high from the high byte's; swapped half: the
    // low product's terms of the high byte and the high product's terms of the low byte.
    t[0] = halves(n[0], n[6]);
    t[1] = halves(n[1], n[7]);
    t[2] = halves(n[2], n[4]);
    t[3] = halves(n[3], n[5]);
  }

  // x ^ v * m
  __m512i add(__m512i x, __m512i v) const {
    const __m512i mask = _mm512_set1_epi8(0x0f);
    const __m512i s = swap_halves(v);
    const __m512i p0 = _mm512_shuffle_epi8(t[0], _mm512_and_si512(v, mask));
    const __m512i p1 = _mm512_shuffle_epi8(t[1], _mm512_and_si512(_mm512_srli_epi16(v, 4), mask));
    const __m512i p2 = _mm512_shuffle_epi8(t[2], _mm512_and_si512(s, mask));
    const __m512i p3 = _mm512_shuffle_epi8(t[3], _mm512_and_si512(_mm512_srli_epi16(s, 4), mask));
    return xor3(xor3(x, p0, p1), p2, p3);
  }
  __m512i times(__m512i v) const { return add(_mm512_setzero_si512(), v); }
};

// Seven factors' tables do not fit in the registers beside the data: three layers are done as
// single ones, a few chunks at a time.
constexpr Kernels KERNELS = [] {
  Kernels k = zmm::kernels_for<ShufMul>("avx512");
  k.fft3 = fft3_by_pairs<zmm::fft_loop<ShufMul>, zmm::xor_loop>;
  k.ifft3 = ifft3_by_pairs<zmm::ifft_loop<ShufMul>, zmm::xor_loop>;
  return k;
}();

} // namespace
} // namespace tarvi_common::video::rs16
RS16_ZMM_END

namespace tarvi_common::video::rs16 {

const Kernels* avx512_kernels() {
  return zmm::supported(/*gfni=*/false) ? &KERNELS : nullptr;
}

} // namespace tarvi_common::video::rs16

#else

namespace tarvi_common::video::rs16 {
const Kernels* avx512_kernels() {
  return nullptr;
}
} // namespace tarvi_common::video::rs16

#endif
