// GFNI form of the recovery-code loops, on AVX-512 registers: a product is two GF2P8AFFINEQB
// bit-matrix products with the matrices of gf16::BitMatrices.
#include "common/src/video/gf16.h"
#include "common/src/video/rs16_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
// Everything from here to RS16_ZMM_END is compiled for these instructions.
#define RS16_ZMM_FEATURES "avx512f,avx512bw,avx512vl,gfni"
#include "common/src/video/rs16_kernels_zmm.h"

namespace tarvi_common::video::rs16 {

namespace {

using zmm::halves;
using zmm::swap_halves;
using zmm::xor3;

// ---- GFNI: the bit matrices of gf16::BitMatrices, arranged per half.
struct GfniMul {
  __m512i own, swapped;

  explicit GfniMul(uint16_t log_m, bool zero = false) {
    if (zero && log_m == gf16::FIELD_MODULUS) {
      own = swapped = _mm512_setzero_si512();
      return;
    }
    const gf16::BitMatrices& m = gf16::bit_matrices(log_m);
    own = _mm512_inserti64x4(_mm512_set1_epi64(static_cast<long long>(m.lo_lo)),
                             _mm256_set1_epi64x(static_cast<long long>(m.hi_hi)), 1);
    swapped = _mm512_inserti64x4(_mm512_set1_epi64(static_cast<long long>(m.lo_hi)),
                                 _mm256_set1_epi64x(static_cast<long long>(m.hi_lo)), 1);
  }

  __m512i add(__m512i x, __m512i v) const {
    return xor3(x, _mm512_gf2p8affine_epi64_epi8(v, own, 0),
                _mm512_gf2p8affine_epi64_epi8(swap_halves(v), swapped, 0));
  }
  __m512i times(__m512i v) const {
    return _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(v, own, 0),
                            _mm512_gf2p8affine_epi64_epi8(swap_halves(v), swapped, 0));
  }
};

constexpr Kernels KERNELS = zmm::kernels_for<GfniMul>("gfni");

} // namespace
} // namespace tarvi_common::video::rs16
RS16_ZMM_END

namespace tarvi_common::video::rs16 {

const Kernels* gfni_kernels() {
  return zmm::supported(/*gfni=*/true) ? &KERNELS : nullptr;
}

} // namespace tarvi_common::video::rs16

#else

namespace tarvi_common::video::rs16 {
const Kernels* gfni_kernels() {
  return nullptr;
}
} // namespace tarvi_common::video::rs16

#endif
