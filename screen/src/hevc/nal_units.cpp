#include "screen/src/hevc/nal_units.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvi_screen::hevc {

namespace {

// The offset of the next 00 00 01 at or after `from`, or the size when there is none. Slice
// data is most of a picture's bytes and every one is looked at, so the scan takes sixteen places
// at a time: the places where a zero follows a zero, checked for the 01 after them. Coded data
// has few zero pairs (it escapes them).
size_t find_start_code(std::span<const uint8_t> b, size_t from) {
  const uint8_t* p = b.data();
  const size_t n = b.size();
  size_t i = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 18 <= n; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    auto pairs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(here, next), zero)));
    for (; pairs; pairs &= pairs - 1) {
      const size_t at = i + size_t(std::countr_zero(pairs));
      if (p[at + 2] == 1)
        return at;
    }
  }
#endif
  // The byte two places ahead decides how far the scan may jump.
  while (i + 2 < n) {
    uint8_t ahead = p[i + 2];
    if (ahead == 1 && p[i] == 0 && p[i + 1] == 0)
      return i;
    i += ahead == 0 ? 1 : 3;
  }
  return n;
}

} // namespace

std::optional<std::span<const uint8_t>> next_nal_unit(std::span<const uint8_t> bytes,
                                                      size_t& position) {
  while (position < bytes.size()) {
    size_t code = find_start_code(bytes, position);
    if (code == bytes.size()) {
      position = bytes.size();
      return std::nullopt;
    }
    size_t begin = code + 3;
    size_t end = find_start_code(bytes, begin);
    position = end;
    while (end > begin && bytes[end - 1] == 0)
      --end;
    if (end - begin >= 3)
      return bytes.subspan(begin, end - begin);
  }
  return std::nullopt;
}

} // namespace tarvi_screen::hevc
