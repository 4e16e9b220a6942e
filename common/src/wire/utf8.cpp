#include "common/src/wire/body_reader.h"

namespace tarvi_common::wire {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint8_t low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (b >= 0xc2 && b <= 0xdf) {
      length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      length = 3;
      if (b == 0xe0)
        low = 0xa0; // overlong
      if (b == 0xed)
        high = 0x9f; // surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      length = 4;
      if (b == 0xf0)
        low = 0x90; // overlong
      if (b == 0xf4)
        high = 0x8f; // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length)
      return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high)
      return false;
    for (size_t k = 2; k < length; ++k)
      if ((bytes[i + k] & 0xc0) != 0x80)
        return false;
    i += length;
  }
  return true;
}

} // namespace tarvi_common::wire
