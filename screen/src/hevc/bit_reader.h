#pragma once
// Reads the RBSP of one HEVC NAL unit: the payload after the two-byte NAL unit header with the
// emulation-prevention bytes taken out, most significant bit first.
#include "platform/src/error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace tarvi_screen::hevc {

// The largest Exp-Golomb maximum: accepts every value that fits in 32 bits but the last.
inline constexpr uint32_t ANY_NUMBER = 4294967294u;

class BitReader {
public:
  // `unit` is the whole NAL unit, header included; at most `limit` bytes after the header are
  // taken (slice headers are read from a bounded prefix, parameter sets whole).
  explicit BitReader(std::span<const uint8_t> unit,
                     size_t limit = std::numeric_limits<size_t>::max());

  tarvi::Result<uint32_t> read_bits(unsigned n); // n from 0 to 32
  tarvi::Result<bool> read_flag();
  // Moves on without reading; a later read past the end reports the cut.
  void skip(uint64_t n) { position_ += n; }
  // Exp-Golomb codes; `max` is inclusive.
  tarvi::Result<uint32_t> read_ue(uint32_t max);
  // Signed Exp-Golomb: code k maps to (k + 1) / 2 when odd, -k / 2 when even; `max` bounds k.
  tarvi::Result<int32_t> read_se(uint32_t max);

  uint64_t position() const { return position_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

} // namespace tarvi_screen::hevc
