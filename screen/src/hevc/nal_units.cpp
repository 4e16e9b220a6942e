#include "screen/src/hevc/nal_units.h"

namespace tarvi_screen::hevc {

namespace {

// The offset of the next 00 00 01 at or after `from`, or the size when there is none. The byte
// two places ahead decides how far the scan may jump.
size_t find_start_code(std::span<const uint8_t> b, size_t from) {
  size_t i = from;
  while (i + 2 < b.size()) {
    uint8_t ahead = b[i + 2];
    if (ahead == 1 && b[i] == 0 && b[i + 1] == 0)
      return i;
    i += ahead == 0 ? 1 : 3;
  }
  return b.size();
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
