// Reads what the decoder needs of a PPS. How it fits its SPS is checked when a slice pairs them.
#include "screen/src/hevc/parameter_sets.h"

namespace tarvi_screen::hevc {

namespace {

// Fills `p` step by step, so after a failure it's half written; the caller then returns the error
// and drops it. The bounds allow 20 columns and 22 rows. Whether they fit the picture isn't known
// until an SPS is at hand.
tarvi::Result<void> read_tiles(BitReader& r, PictureParameters& p) {
  TRY(columns_minus1, r.read_ue(19));
  TRY(rows_minus1, r.read_ue(21));
  p.tile_columns_minus1 = static_cast<uint8_t>(columns_minus1);
  p.tile_rows_minus1 = static_cast<uint8_t>(rows_minus1);
  TRY(uniform, r.read_flag());
  if (uniform) {
    p.tiles = UniformTiles{};
  } else {
    ExplicitTiles tiles;
    // The last column's width is not coded: three columns bring two widths. Rows work the same
    // way.
    for (uint32_t i = 0; i < columns_minus1; ++i) {
      TRY(w, r.read_ue(8191));
      tiles.column_widths_minus1.push_back(static_cast<uint16_t>(w));
    }
    for (uint32_t i = 0; i < rows_minus1; ++i) {
      TRY(h, r.read_ue(8191));
      tiles.row_heights_minus1.push_back(static_cast<uint16_t>(h));
    }
    p.tiles = std::move(tiles);
  }
  TRY(across, r.read_flag());
  p.loop_filter_across_tiles = across;
  return {};
}

// Without the control flag nothing more is coded and the defaults stand: filter on, no override,
// offsets 0.
tarvi::Result<void> read_deblocking(BitReader& r, PictureParameters& p) {
  TRY(present, r.read_flag());
  if (!present)
    return {};
  TRY(override_enabled, r.read_flag());
  TRY(disabled, r.read_flag());
  p.deblocking_filter_override_enabled = override_enabled;
  p.deblocking_filter_disabled = disabled;
  // The offsets are coded only while the filter is on; reading them here regardless would eat the
  // bits of the fields that follow.
  if (disabled)
    return {};
  // The bound is on the code, not the value: code 11 gives 6 and code 12 gives -6, so the range is
  // -6 to 6.
  TRY(beta, r.read_se(12));
  TRY(tc, r.read_se(12));
  p.beta_offset_div2 = static_cast<int8_t>(beta);
  p.tc_offset_div2 = static_cast<int8_t>(tc);
  return {};
}

} // namespace

// Reads the fields strictly in coded order. Nothing marks where a field starts, so a read that is
// dropped, added or moved shifts all later ones. The first failed read ends the parse, and the
// partly filled set goes with it.
tarvi::Result<WithId<PictureParameters>> parse_picture_parameters(BitReader& r) {
  PictureParameters p;
  TRY(id, r.read_ue(63));
  // The bounds 63 and 15 keep both ids inside the picture and sequence tables, which are later
  // indexed without another check.
  TRY(sps_id, r.read_ue(15));
  p.sps_id = static_cast<uint8_t>(sps_id);
  TRY(dependent, r.read_flag());
  TRY(output_flag, r.read_flag());
  TRY(extra_bits, r.read_bits(3));
  TRY(sign_hiding, r.read_flag());
  TRY(cabac_init, r.read_flag());
  p.dependent_slice_segments_enabled = dependent;
  p.output_flag_present = output_flag;
  p.extra_slice_header_bits = static_cast<uint8_t>(extra_bits);
  p.sign_data_hiding_enabled = sign_hiding;
  p.cabac_init_present = cabac_init;
  TRY(l0, r.read_ue(14));
  TRY(l1, r.read_ue(14));
  p.l0_default_minus1 = static_cast<uint8_t>(l0);
  p.l1_default_minus1 = static_cast<uint8_t>(l1);
  // Codes up to 52 give -26 to 26, which fits int8_t.
  TRY(init_qp, r.read_se(52));
  p.init_qp_minus26 = static_cast<int8_t>(init_qp);
  TRY(constrained_intra, r.read_flag());
  TRY(transform_skip, r.read_flag());
  p.constrained_intra_pred = constrained_intra;
  p.transform_skip_enabled = transform_skip;
  TRY(cu_qp_delta, r.read_flag());
  if (cu_qp_delta) {
    TRY(depth, r.read_ue(3));
    p.diff_cu_qp_delta_depth = static_cast<uint8_t>(depth);
  }
  TRY(cb, r.read_se(24));
  TRY(cr, r.read_se(24));
  p.cb_qp_offset = static_cast<int8_t>(cb);
  p.cr_qp_offset = static_cast<int8_t>(cr);
  // The tile flag is the fifth of these six, but the tile data comes after the sixth, so all are
  // read before `read_tiles` runs.
  bool flags[6];
  for (bool& f : flags) {
    TRY(v, r.read_flag());
    f = v;
  }
  p.slice_chroma_qp_offsets_present = flags[0];
  p.weighted_pred = flags[1];
  p.weighted_bipred = flags[2];
  p.transquant_bypass_enabled = flags[3];
  p.entropy_coding_sync_enabled = flags[5];
  if (flags[4])
    TRY_VOID(read_tiles(r, p));
  TRY(across_slices, r.read_flag());
  p.loop_filter_across_slices = across_slices;
  TRY_VOID(read_deblocking(r, p));
  TRY(scaling_lists, r.read_flag());
  // The lists would come next, and the fields behind them can't be reached without reading them.
  if (scaling_lists)
    return tarvi::fail("it has scaling lists");
  TRY(lists_modification, r.read_flag());
  p.lists_modification_present = lists_modification;
  TRY(merge_level, r.read_ue(4));
  p.log2_parallel_merge_level_minus2 = static_cast<uint8_t>(merge_level);
  TRY(extension, r.read_flag());
  // Parsing ends here; whatever the PPS carries after this flag stays unread.
  p.slice_segment_header_extension_present = extension;
  return WithId<PictureParameters>{std::move(p), static_cast<uint8_t>(id)};
}

} // namespace tarvi_screen::hevc
