#pragma once
// One coded picture in Annex B form: its parameter sets go into the tables, its slice segments
// are collected whole for the decoder.
#include "screen/src/hevc/slice_header.h"

#include <array>
#include <span>
#include <vector>

namespace tarvi_screen::hevc {

struct SplitAccessUnit {
  std::vector<std::span<const uint8_t>> vcl_units; // header included, in order
};

// The parameter sets as they came, whole NAL units, for decoders that parse them themselves:
// kept beside the tables, each replaced when its slot is. Video parameter sets are kept by
// their id, unread.
struct RawParameterSets {
  std::array<std::vector<uint8_t>, 16> vps, sps;
  std::array<std::vector<uint8_t>, 64> pps;
};

// Stores every SPS and PPS met in order; the first that fails ends the split with its context.
tarvi::Result<SplitAccessUnit> split_access_unit(std::span<const uint8_t> bytes,
                                                 SequenceTable& sps_table, PictureTable& pps_table,
                                                 RawParameterSets* raw = nullptr);

struct PictureHeaders {
  SplitAccessUnit units;
  SliceHeader header; // of the first slice segment; the later ones are checked against it
};

// Splits the access unit and reads its first slice segment header.
tarvi::Result<PictureHeaders> read_picture(std::span<const uint8_t> bytes, SequenceTable& sps_table,
                                           PictureTable& pps_table,
                                           RawParameterSets* raw = nullptr);

} // namespace tarvi_screen::hevc
