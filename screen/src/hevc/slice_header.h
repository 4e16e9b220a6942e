#pragma once
// The first slice segment header of a picture, read as far as the decoder needs it.
#include "screen/src/hevc/parameter_sets.h"

#include <span>
#include <vector>

namespace tarvi_screen::hevc {

struct SliceHeader {
  // Point into the decoder's tables, which no one changes while the picture is decoded.
  const SequenceParameters* sps = nullptr;
  const PictureParameters* pps = nullptr;
  uint8_t pps_id = 0;
  bool irap = false;
  bool idr = false;
  uint32_t poc_lsb = 0;
  ReferenceSet short_term;
  uint16_t short_term_bits = 0; // bits of the header's own reference set
  uint8_t reference_set_deltas = 0;
  std::vector<LongTermReference> long_term;
};

// Parsing stops at this many bytes after the NAL unit header.
inline constexpr size_t SLICE_HEADER_LIMIT = 1024;

tarvi::Result<SliceHeader> parse_slice_header(std::span<const uint8_t> first_vcl_unit,
                                              const SequenceTable& sps_table,
                                              const PictureTable& pps_table);

// A later slice segment must continue the picture of `first`, with the same PPS.
tarvi::Result<void> check_later_slice(std::span<const uint8_t> unit, const SliceHeader& first);

} // namespace tarvi_screen::hevc
