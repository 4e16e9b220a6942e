/*
 * Reads bit fields and Exp-Golomb numbers from the payload of an HEVC NAL unit. The constructor
 * copies the payload without its header and emulation prevention bytes, and the reads then move
 * one shared position through that copy. The signed read builds on the unsigned one, and that on
 * plain bits, so running out of data surfaces as the same error everywhere.
 */
#include "screen/src/hevc/bit_reader.h"

#include <string>

namespace tarvi_screen::hevc {

namespace {

constexpr size_t NAL_HEADER_BYTES = 2;

} // namespace

BitReader::BitReader(std::span<const uint8_t> unit, size_t limit) {
  if (unit.size() <= NAL_HEADER_BYTES)
    return;
  auto source = unit.subspan(NAL_HEADER_BYTES);
  bytes_.reserve(std::min(source.size(), limit));
  unsigned zeros = 0;
  // The limit counts source bytes, including the ones removed.
  for (size_t i = 0; i < source.size() && i < limit; ++i) {
    uint8_t b = source[i];
    // After two zeros a 03 is only padding: 00 00 03 01 is kept as 00 00 01.
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    bytes_.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

tarvi::Result<uint32_t> BitReader::read_bits(unsigned n) {
  // Checked before anything is read, so a failed read leaves the position where it was.
  uint64_t total = uint64_t{bytes_.size()} * 8;
  if (position_ > total || total - position_ < n)
    return tarvi::fail("it's cut off");
  uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t at = position_ + i;
    unsigned bit = (bytes_[at >> 3] >> (7 - (at & 7))) & 1;
    value = (value << 1) | bit;
  }
  position_ += n;
  return value;
}

tarvi::Result<bool> BitReader::read_flag() {
  TRY(bit, read_bits(1));
  return bit != 0;
}

tarvi::Result<uint32_t> BitReader::read_ue(uint32_t max) {
  unsigned zeros = 0;
  for (;;) {
    TRY(bit, read_bits(1));
    if (bit)
      break;
    // Stops at 32 zeros, so the tail has at most 31 bits and fits read_bits.
    if (++zeros == 32)
      return tarvi::fail("a number is too large");
  }
  TRY(tail, read_bits(zeros));
  // For the bits 00101 there are two zeros and the tail is 1, giving 3 + 1 = 4.
  uint64_t value = (uint64_t{1} << zeros) - 1 + tail;
  if (value > max)
    return tarvi::fail("a number is too large (" + std::to_string(value) + ")");
  return static_cast<uint32_t>(value);
}

// The maximum applies to the unsigned code, not to the signed result. Odd codes are positive and
// even ones negative or zero: 3 gives 2, 4 gives -2.
tarvi::Result<int32_t> BitReader::read_se(uint32_t max) {
  TRY(code, read_ue(max));
  int64_t k = code;
  return static_cast<int32_t>(k & 1 ? (k + 1) / 2 : -(k / 2));
}

} // namespace tarvi_screen::hevc
