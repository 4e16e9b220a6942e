/*
 * Splits a coded HEVC picture into its NAL units and reads its slice headers. Parameter sets
 * update tables that the caller keeps from picture to picture, and slice segments are collected in
 * order. The split must come first, because a slice header is parsed with the help of those
 * tables. Sets stored before an error stay stored.
 */
#include "screen/src/hevc/access_unit.h"

#include "screen/src/hevc/nal_units.h"

namespace tarvi_screen::hevc {

tarvi::Result<SplitAccessUnit> split_access_unit(std::span<const uint8_t> bytes,
                                                 SequenceTable& sps_table, PictureTable& pps_table,
                                                 RawParameterSets* raw) {
  SplitAccessUnit out;
  size_t position = 0;
  while (auto unit = next_nal_unit(bytes, position)) {
    uint8_t type = nal_unit_type(*unit);
    if (type == NAL_SPS) {
      BitReader reader(*unit);
      auto sps = parse_sequence_parameters(reader);
      if (!sps)
        return std::unexpected(std::move(sps).error().context("the sequence's parameters"));
      sps_table[sps->id] = std::move(sps->parameters);
      // The raw copy is taken only after the set has parsed, so it stays in step with the table.
      if (raw)
        raw->sps[sps->id].assign(unit->begin(), unit->end());
    } else if (type == NAL_PPS) {
      BitReader reader(*unit);
      auto pps = parse_picture_parameters(reader);
      if (!pps)
        return std::unexpected(std::move(pps).error().context("the picture's parameters"));
      pps_table[pps->id] = std::move(pps->parameters);
      if (raw)
        raw->pps[pps->id].assign(unit->begin(), unit->end());
    } else if (type == NAL_VPS) {
      if (raw)
        raw->vps[(*unit)[2] >> 4].assign(unit->begin(), unit->end());
    } else if (is_vcl(type)) {
      // These are views, not copies: the picture's bytes must outlive the result.
      out.vcl_units.push_back(*unit);
    }
  }
  // Parameter sets alone count as a failure, though the tables have already taken them in. This
  // also guarantees the first slice that read_picture takes.
  if (out.vcl_units.empty())
    return tarvi::fail("there's no picture");
  return out;
}

tarvi::Result<PictureHeaders> read_picture(std::span<const uint8_t> bytes, SequenceTable& sps_table,
                                           PictureTable& pps_table, RawParameterSets* raw) {
  TRY(units, split_access_unit(bytes, sps_table, pps_table, raw));
  TRY(header, parse_slice_header(units.vcl_units.front(), sps_table, pps_table));
  for (size_t i = 1; i < units.vcl_units.size(); ++i)
    TRY_VOID(check_later_slice(units.vcl_units[i], header));
  return PictureHeaders{std::move(units), std::move(header)};
}

} // namespace tarvi_screen::hevc
