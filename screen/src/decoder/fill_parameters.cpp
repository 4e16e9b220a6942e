/*
 * Prepares what the decoder needs for one picture: its parameters and its slice data.
 * fill_picture_parameters copies the stream's sequence and picture settings, then lists the
 * pictures held in the slots and translates the reference lists from slot numbers into positions
 * in that list. write_bitstream works independently of it: it lays the slice units one after
 * another into a buffer and notes where each one starts. Neither keeps state between calls.
 */
#include "screen/src/decoder/fill_parameters.h"

#include <algorithm>
#include <variant>

namespace tarvi_screen::decoder {

namespace {

// This and CURRENT_LIST are the lengths of the arrays in PicParamsHevc and keep the loops below
// inside them.
constexpr size_t MAX_REFERENCES = 15;
constexpr size_t CURRENT_LIST = 8;
constexpr size_t BITSTREAM_ALIGNMENT = 128;

// Fields not set here or in fill_picture keep their zero defaults, which in HEVC terms means 8-bit
// samples and no scaling lists.
void fill_sequence(PicParamsHevc& p, const hevc::SequenceParameters& s) {
  // The stream codes the block size as a power of two less 3. With 0 coded the shift is 3, so 1920
  // × 1088 becomes 240 × 136.
  unsigned min_cb = s.log2_min_cb_minus3 + 3u;
  p.PicWidthInMinCbsY = uint16_t(s.width >> min_cb);
  p.PicHeightInMinCbsY = uint16_t(s.height >> min_cb);
  p.chroma_format_idc = 1;
  // log2_max_poc_lsb is the full exponent and must be 4 to 19 to fit the 4-bit field: 8 is stored
  // as 4.
  p.log2_max_pic_order_cnt_lsb_minus4 = uint8_t(s.log2_max_poc_lsb - 4);
  p.sps_max_dec_pic_buffering_minus1 = s.max_dec_pic_buffering_minus1;
  p.log2_min_luma_coding_block_size_minus3 = s.log2_min_cb_minus3;
  p.log2_diff_max_min_luma_coding_block_size = s.log2_diff_max_min_cb;
  p.log2_min_transform_block_size_minus2 = s.log2_min_tb_minus2;
  p.log2_diff_max_min_transform_block_size = s.log2_diff_max_min_tb;
  p.max_transform_hierarchy_depth_inter = s.max_th_depth_inter;
  p.max_transform_hierarchy_depth_intra = s.max_th_depth_intra;
  p.num_short_term_ref_pic_sets = uint8_t(s.reference_sets.size());
  // A long-term list that is present but empty gives 0 here and still sets
  // long_term_ref_pics_present_flag below.
  p.num_long_term_ref_pics_sps = uint8_t(s.long_term ? s.long_term->size() : 0);
  p.amp_enabled_flag = s.amp_enabled;
  p.sample_adaptive_offset_enabled_flag = s.sao_enabled;
  p.pcm_enabled_flag = s.pcm.has_value();
  if (s.pcm) {
    p.pcm_sample_bit_depth_luma_minus1 = s.pcm->sample_bit_depth_luma_minus1;
    p.pcm_sample_bit_depth_chroma_minus1 = s.pcm->sample_bit_depth_chroma_minus1;
    p.log2_min_pcm_luma_coding_block_size_minus3 = s.pcm->log2_min_pcm_cb_minus3;
    p.log2_diff_max_min_pcm_luma_coding_block_size = s.pcm->log2_diff_max_min_pcm_cb;
    p.pcm_loop_filter_disabled_flag = s.pcm->loop_filter_disabled;
  }
  p.long_term_ref_pics_present_flag = s.long_term.has_value();
  p.sps_temporal_mvp_enabled_flag = s.temporal_mvp_enabled;
  p.strong_intra_smoothing_enabled_flag = s.strong_intra_smoothing;
}

void fill_picture(PicParamsHevc& p, const hevc::PictureParameters& q) {
  p.num_ref_idx_l0_default_active_minus1 = q.l0_default_minus1;
  p.num_ref_idx_l1_default_active_minus1 = q.l1_default_minus1;
  p.init_qp_minus26 = q.init_qp_minus26;
  p.dependent_slice_segments_enabled_flag = q.dependent_slice_segments_enabled;
  p.output_flag_present_flag = q.output_flag_present;
  p.num_extra_slice_header_bits = q.extra_slice_header_bits;
  p.sign_data_hiding_enabled_flag = q.sign_data_hiding_enabled;
  p.cabac_init_present_flag = q.cabac_init_present;
  p.constrained_intra_pred_flag = q.constrained_intra_pred;
  p.transform_skip_enabled_flag = q.transform_skip_enabled;
  // The optional carries two facts: a depth of 0 still turns the flag on, while no depth turns it
  // off and is stored as 0 further down.
  p.cu_qp_delta_enabled_flag = q.diff_cu_qp_delta_depth.has_value();
  p.pps_slice_chroma_qp_offsets_present_flag = q.slice_chroma_qp_offsets_present;
  p.weighted_pred_flag = q.weighted_pred;
  p.weighted_bipred_flag = q.weighted_bipred;
  p.transquant_bypass_enabled_flag = q.transquant_bypass_enabled;
  bool tiles = !std::holds_alternative<std::monostate>(q.tiles);
  auto* sizes = std::get_if<hevc::ExplicitTiles>(&q.tiles);
  p.tiles_enabled_flag = tiles;
  p.entropy_coding_sync_enabled_flag = q.entropy_coding_sync_enabled;
  // Also true without tiles, as is the loop filter flag below: these are the values HEVC infers
  // when the stream doesn't code them.
  p.uniform_spacing_flag = sizes == nullptr;
  p.loop_filter_across_tiles_enabled_flag = !tiles || q.loop_filter_across_tiles;
  p.pps_loop_filter_across_slices_enabled_flag = q.loop_filter_across_slices;
  p.deblocking_filter_override_enabled_flag = q.deblocking_filter_override_enabled;
  p.pps_deblocking_filter_disabled_flag = q.deblocking_filter_disabled;
  p.lists_modification_present_flag = q.lists_modification_present;
  p.slice_segment_header_extension_present_flag = q.slice_segment_header_extension_present;
  p.pps_cb_qp_offset = q.cb_qp_offset;
  p.pps_cr_qp_offset = q.cr_qp_offset;
  p.num_tile_columns_minus1 = q.tile_columns_minus1;
  p.num_tile_rows_minus1 = q.tile_rows_minus1;
  if (sizes) {
    // Sizes beyond the fixed arrays are dropped instead of written past their end; places not
    // covered stay 0.
    auto columns = std::min(sizes->column_widths_minus1.size(), p.column_width_minus1.size());
    auto rows = std::min(sizes->row_heights_minus1.size(), p.row_height_minus1.size());
    std::copy_n(sizes->column_widths_minus1.begin(), columns, p.column_width_minus1.begin());
    std::copy_n(sizes->row_heights_minus1.begin(), rows, p.row_height_minus1.begin());
  }
  p.diff_cu_qp_delta_depth = q.diff_cu_qp_delta_depth.value_or(0);
  p.pps_beta_offset_div2 = q.beta_offset_div2;
  p.pps_tc_offset_div2 = q.tc_offset_div2;
  p.log2_parallel_merge_level_minus2 = q.log2_parallel_merge_level_minus2;
}

} // namespace

// Needs a slice with its sps and pps set, and reference lists whose slot numbers are below
// slots.size(), as they index position directly.
PicParamsHevc fill_picture_parameters(const CurrentPicture& picture,
                                      std::span<const DecoderSlot> slots,
                                      const ReferenceLists& lists) {
  const hevc::SliceHeader& slice = *picture.slice;
  PicParamsHevc p;
  fill_sequence(p, *slice.sps);
  fill_picture(p, *slice.pps);
  p.CurrPic = {uint8_t(picture.slot), false};
  p.ucNumDeltaPocsOfRefRpsIdx = slice.reference_set_deltas;
  p.wNumBitsForShortTermRPSInSlice = slice.short_term_bits;
  p.IrapPicFlag = slice.irap;
  p.IdrPicFlag = slice.idr;
  // Follows irap as well, since IRAP pictures contain only intra slices.
  p.IntraPicFlag = slice.irap;
  p.CurrPicOrderCntVal = picture.poc;

  size_t count = 0;
  // Maps a slot to its position in RefPicList. With slots 0, 2 and 5 in use, position[5] is 2, so
  // a list of slots {5, 0} becomes {2, 0}. A slot that isn't listed keeps NO_ENTRY.
  std::vector<uint8_t> position(slots.size(), NO_ENTRY);
  for (size_t i = 0; i < slots.size() && count < MAX_REFERENCES; ++i) {
    // Every held picture is listed until the 15 places are full, even if this picture doesn't
    // refer to it.
    if (slots[i].state != 1)
      continue;
    bool long_term = std::ranges::find(lists.long_term, i) != lists.long_term.end();
    p.RefPicList[count] = {uint8_t(i), long_term};
    p.PicOrderCntValList[count] = slots[i].poc;
    position[i] = uint8_t(count++);
  }
  auto fill_list = [&](const std::vector<size_t>& from, std::array<uint8_t, 8>& to) {
    // Places beyond the end of the list keep the NO_ENTRY set by the constructor.
    for (size_t k = 0; k < from.size() && k < CURRENT_LIST; ++k)
      to[k] = position[from[k]];
  };
  fill_list(lists.st_curr_before, p.RefPicSetStCurrBefore);
  fill_list(lists.st_curr_after, p.RefPicSetStCurrAfter);
  fill_list(lists.lt_curr, p.RefPicSetLtCurr);
  p.StatusReportFeedbackNumber = picture.counter;
  return p;
}

// Units come without start codes and are otherwise copied as they are. On failure the buffer may
// already hold the earlier units.
tarvi::Result<Bitstream> write_bitstream(std::span<uint8_t> buffer,
                                         std::span<const std::span<const uint8_t>> vcl_units) {
  static constexpr uint8_t START_CODE[] = {0, 0, 1};
  Bitstream out;
  size_t at = 0;
  for (auto unit : vcl_units) {
    size_t bytes = sizeof START_CODE + unit.size();
    // at never exceeds the buffer's size, so the subtraction can't wrap around. Units of 100 and
    // 50 bytes take 103 and 53, at offsets 0 and 103.
    if (bytes > buffer.size() - at)
      return tarvi::fail("the picture is too large");
    std::ranges::copy(START_CODE, buffer.begin() + at);
    std::ranges::copy(unit, buffer.begin() + at + sizeof START_CODE);
    out.slices.push_back({uint32_t(at), uint32_t(bytes), 0});
    at += bytes;
  }
  // Rounds up to a multiple of 128, but not past the buffer: 156 becomes 256, or 200 in a buffer
  // of 200. A multiple of 128 stays as it is.
  size_t padded = std::min(
      (at + BITSTREAM_ALIGNMENT - 1) / BITSTREAM_ALIGNMENT * BITSTREAM_ALIGNMENT, buffer.size());
  std::fill(buffer.begin() + at, buffer.begin() + padded, uint8_t{0});
  // The zeros count as part of the last slice, so that the slices cover the whole size: its 53
  // bytes become 153 when 156 is padded to 256. Without units there is no last slice and the size
  // is 0.
  if (!out.slices.empty())
    out.slices.back().SliceBytesInBuffer += uint32_t(padded - at);
  out.size = padded;
  return out;
}

} // namespace tarvi_screen::decoder
