#pragma once
// One coded picture in Annex B form: its parameter sets go into the tables, its slice segments
// are collected whole for the decoder.
#include "screen/src/hevc/slice_header.h"

#include <span>
#include <vector>

namespace tarvi_screen::hevc {

struct SplitAccessUnit {
  std::vector<std::span<const uint8_t>> vcl_units;      // header included, in order
  std::vector<std::span<const uint8_t>> parameter_sets; // each SPS and PPS stored, in order
};

// Stores every SPS and PPS met in order; the first that fails ends the split with its context.
tarvi::Result<SplitAccessUnit> split_access_unit(std::span<const uint8_t> bytes,
                                                 SequenceTable& sps_table, PictureTable& pps_table);

struct PictureHeaders {
  SplitAccessUnit units;
  SliceHeader header; // of the first slice segment; the later ones are checked against it
};

// Splits the access unit and reads its first slice segment header.
tarvi::Result<PictureHeaders> read_picture(std::span<const uint8_t> bytes, SequenceTable& sps_table,
                                           PictureTable& pps_table);

} // namespace tarvi_screen::hevc
