/*
 * Turns picture parameters and slice entries into the exact bytes the decoder takes, and back. Out
 * and In walk a byte buffer one little-endian value at a time, and Bits gathers the small fields
 * that share a word, so the result depends neither on the host's byte order nor on struct padding.
 * Nothing in the bytes marks a field: its place follows only from what was written before it. So
 * pack and unpack must go through the same fields in the same order and widths, and a change to
 * one needs the same change in the other.
 */
#include "screen/src/decoder/dxva_hevc.h"

#include <cstring>

namespace tarvi_screen::decoder {

namespace {

// Bit fields fill their word from the least significant bit up, as the structures declare them.
class Bits {
public:
  // Starts empty for put, or with a word read from the buffer for take. Both move the same
  // position, so one object serves for either writing or reading, not for a mix.
  explicit Bits(uint32_t word = 0) : word_(word) {}
  Bits& put(uint32_t value, unsigned width) {
    // A value too large for its field is cut and can't spill into the next one: 9 put into 3 bits
    // leaves 1. The width must be below 32 and the widths of one word may add up to 32 at most,
    // since larger shifts are undefined.
    word_ |= (value & ((1u << width) - 1)) << at_;
    at_ += width;
    return *this;
  }
  uint32_t take(unsigned width) {
    uint32_t v = (word_ >> at_) & ((1u << width) - 1);
    at_ += width;
    return v;
  }
  uint32_t word() const { return word_; }

private:
  uint32_t word_;
  unsigned at_ = 0;
};

// Writes at a moving pointer without looking for the end; the fixed sizes of the array and span it
// is given make the room.
class Out {
public:
  explicit Out(uint8_t* p) : p_(p) {}
  template <typename T> void put(T v) {
    // Lowest byte first. The cast to 64 bits extends the sign and the loop keeps only T's own
    // bytes, so int8_t -2 is written as FE and int32_t -2 as FE FF FF FF.
    for (size_t i = 0; i < sizeof(T); ++i)
      *p_++ = uint8_t(uint64_t(v) >> (8 * i));
  }

private:
  uint8_t* p_;
};

// The reverse of Out, also without an end check. T has to be named at each call, as it alone
// decides how many bytes are read.
class In {
public:
  explicit In(const uint8_t* p) : p_(p) {}
  template <typename T> T take() {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v |= uint64_t(*p_++) << (8 * i);
    // Converting to a signed T brings the sign back: FE taken as int8_t is -2 again.
    return T(v);
  }

private:
  const uint8_t* p_;
};

} // namespace

// The puts add up to exactly 232 bytes: 36 through the tile counts, 80 of tile sizes, 8 through
// CurrPicOrderCntVal, 100 of references and 8 at the end. One put more would write past the array,
// and one fewer would shift everything after it.
std::array<uint8_t, PICTURE_PARAMETERS_BYTES> PicParamsHevc::pack() const {
  std::array<uint8_t, PICTURE_PARAMETERS_BYTES> bytes{};
  Out o(bytes.data());
  o.put(PicWidthInMinCbsY);
  o.put(PicHeightInMinCbsY);
  // Uses 15 bits, the top one stays 0. With chroma_format_idc 1, log2_max_pic_order_cnt_lsb_minus4
  // 4 and the rest 0, the word is 1 | 4 << 9 = 0x0801, stored as 01 08. Without the cast, the
  // 32-bit word would be put as four bytes.
  o.put(uint16_t(Bits()
                     .put(chroma_format_idc, 2)
                     .put(separate_colour_plane_flag, 1)
                     .put(bit_depth_luma_minus8, 3)
                     .put(bit_depth_chroma_minus8, 3)
                     .put(log2_max_pic_order_cnt_lsb_minus4, 4)
                     .put(NoPicReorderingFlag, 1)
                     .put(NoBiPredFlag, 1)
                     .word()));
  o.put(CurrPic.byte());
  // The order in the braces is the byte order, so it can't be rearranged or sorted.
  for (uint8_t v : {sps_max_dec_pic_buffering_minus1, log2_min_luma_coding_block_size_minus3,
                    log2_diff_max_min_luma_coding_block_size, log2_min_transform_block_size_minus2,
                    log2_diff_max_min_transform_block_size, max_transform_hierarchy_depth_inter,
                    max_transform_hierarchy_depth_intra, num_short_term_ref_pic_sets,
                    num_long_term_ref_pics_sps, num_ref_idx_l0_default_active_minus1,
                    num_ref_idx_l1_default_active_minus1})
    o.put(v);
  o.put(init_qp_minus26);
  o.put(ucNumDeltaPocsOfRefRpsIdx);
  o.put(wNumBitsForShortTermRPSInSlice);
  // Reserved fields are written too, so that what follows keeps its place: the next word starts at
  // byte 24.
  o.put(uint16_t(0)); // ReservedBits2
  // Uses 27 bits, the upper 5 stay 0. The pcm sizes are written even when pcm_enabled_flag is
  // false, because the bits after them have fixed places.
  o.put(Bits()
            .put(scaling_list_enabled_flag, 1)
            .put(amp_enabled_flag, 1)
            .put(sample_adaptive_offset_enabled_flag, 1)
            .put(pcm_enabled_flag, 1)
            .put(pcm_sample_bit_depth_luma_minus1, 4)
            .put(pcm_sample_bit_depth_chroma_minus1, 4)
            .put(log2_min_pcm_luma_coding_block_size_minus3, 2)
            .put(log2_diff_max_min_pcm_luma_coding_block_size, 2)
            .put(pcm_loop_filter_disabled_flag, 1)
            .put(long_term_ref_pics_present_flag, 1)
            .put(sps_temporal_mvp_enabled_flag, 1)
            .put(strong_intra_smoothing_enabled_flag, 1)
            .put(dependent_slice_segments_enabled_flag, 1)
            .put(output_flag_present_flag, 1)
            .put(num_extra_slice_header_bits, 3)
            .put(sign_data_hiding_enabled_flag, 1)
            .put(cabac_init_present_flag, 1)
            .word());
  // 19 single flags from bit 0 up. IrapPicFlag is bit 16, so it alone gives 0x00010000, stored as
  // 00 00 01 00.
  o.put(Bits()
            .put(constrained_intra_pred_flag, 1)
            .put(transform_skip_enabled_flag, 1)
            .put(cu_qp_delta_enabled_flag, 1)
            .put(pps_slice_chroma_qp_offsets_present_flag, 1)
            .put(weighted_pred_flag, 1)
            .put(weighted_bipred_flag, 1)
            .put(transquant_bypass_enabled_flag, 1)
            .put(tiles_enabled_flag, 1)
            .put(entropy_coding_sync_enabled_flag, 1)
            .put(uniform_spacing_flag, 1)
            .put(loop_filter_across_tiles_enabled_flag, 1)
            .put(pps_loop_filter_across_slices_enabled_flag, 1)
            .put(deblocking_filter_override_enabled_flag, 1)
            .put(pps_deblocking_filter_disabled_flag, 1)
            .put(lists_modification_present_flag, 1)
            .put(slice_segment_header_extension_present_flag, 1)
            .put(IrapPicFlag, 1)
            .put(IdrPicFlag, 1)
            .put(IntraPicFlag, 1)
            .word());
  o.put(pps_cb_qp_offset);
  o.put(pps_cr_qp_offset);
  o.put(num_tile_columns_minus1);
  o.put(num_tile_rows_minus1);
  // All 19 widths and 21 heights go out whatever the tile counts are, since diff_cu_qp_delta_depth
  // has to land at byte 116.
  for (uint16_t v : column_width_minus1)
    o.put(v);
  for (uint16_t v : row_height_minus1)
    o.put(v);
  o.put(diff_cu_qp_delta_depth);
  o.put(pps_beta_offset_div2);
  o.put(pps_tc_offset_div2);
  o.put(log2_parallel_merge_level_minus2);
  o.put(CurrPicOrderCntVal);
  for (PicEntry e : RefPicList)
    o.put(e.byte());
  // Follows the 15 one-byte entries and brings the order counts to byte 140.
  o.put(uint8_t(0)); // ReservedBits5
  for (int32_t v : PicOrderCntValList)
    o.put(v);
  for (const auto* list : {&RefPicSetStCurrBefore, &RefPicSetStCurrAfter, &RefPicSetLtCurr})
    for (uint8_t v : *list)
      o.put(v);
  o.put(uint16_t(0)); // ReservedBits6
  o.put(uint16_t(0)); // ReservedBits7
  o.put(StatusReportFeedbackNumber);
  return bytes;
}

// Gives back what was packed, provided each value fitted its bit field; a larger one comes back
// cut. The values themselves aren't checked.
PicParamsHevc PicParamsHevc::unpack(std::span<const uint8_t, PICTURE_PARAMETERS_BYTES> bytes) {
  PicParamsHevc p;
  In i(bytes.data());
  p.PicWidthInMinCbsY = i.take<uint16_t>();
  p.PicHeightInMinCbsY = i.take<uint16_t>();
  // Each take needs the width its put had, or all later fields of the word are read from the wrong
  // bits.
  Bits format(i.take<uint16_t>());
  p.chroma_format_idc = uint8_t(format.take(2));
  p.separate_colour_plane_flag = format.take(1);
  p.bit_depth_luma_minus8 = uint8_t(format.take(3));
  p.bit_depth_chroma_minus8 = uint8_t(format.take(3));
  p.log2_max_pic_order_cnt_lsb_minus4 = uint8_t(format.take(4));
  p.NoPicReorderingFlag = format.take(1);
  p.NoBiPredFlag = format.take(1);
  p.CurrPic = PicEntry::from(i.take<uint8_t>());
  // Pointers let the loop store into the members; their order has to match the list in pack.
  for (uint8_t* v :
       {&p.sps_max_dec_pic_buffering_minus1, &p.log2_min_luma_coding_block_size_minus3,
        &p.log2_diff_max_min_luma_coding_block_size, &p.log2_min_transform_block_size_minus2,
        &p.log2_diff_max_min_transform_block_size, &p.max_transform_hierarchy_depth_inter,
        &p.max_transform_hierarchy_depth_intra, &p.num_short_term_ref_pic_sets,
        &p.num_long_term_ref_pics_sps, &p.num_ref_idx_l0_default_active_minus1,
        &p.num_ref_idx_l1_default_active_minus1})
    *v = i.take<uint8_t>();
  p.init_qp_minus26 = i.take<int8_t>();
  p.ucNumDeltaPocsOfRefRpsIdx = i.take<uint8_t>();
  p.wNumBitsForShortTermRPSInSlice = i.take<uint16_t>();
  // Skipped to keep the position right. The value isn't kept, so packing again writes 0 here.
  i.take<uint16_t>();
  Bits tools(i.take<uint32_t>());
  p.scaling_list_enabled_flag = tools.take(1);
  p.amp_enabled_flag = tools.take(1);
  p.sample_adaptive_offset_enabled_flag = tools.take(1);
  p.pcm_enabled_flag = tools.take(1);
  p.pcm_sample_bit_depth_luma_minus1 = uint8_t(tools.take(4));
  p.pcm_sample_bit_depth_chroma_minus1 = uint8_t(tools.take(4));
  p.log2_min_pcm_luma_coding_block_size_minus3 = uint8_t(tools.take(2));
  p.log2_diff_max_min_pcm_luma_coding_block_size = uint8_t(tools.take(2));
  p.pcm_loop_filter_disabled_flag = tools.take(1);
  p.long_term_ref_pics_present_flag = tools.take(1);
  p.sps_temporal_mvp_enabled_flag = tools.take(1);
  p.strong_intra_smoothing_enabled_flag = tools.take(1);
  p.dependent_slice_segments_enabled_flag = tools.take(1);
  p.output_flag_present_flag = tools.take(1);
  p.num_extra_slice_header_bits = uint8_t(tools.take(3));
  p.sign_data_hiding_enabled_flag = tools.take(1);
  p.cabac_init_present_flag = tools.take(1);
  Bits settings(i.take<uint32_t>());
  // Since all of these are bool, two swapped pointers would still compile and silently swap the
  // flags.
  for (bool* f :
       {&p.constrained_intra_pred_flag, &p.transform_skip_enabled_flag, &p.cu_qp_delta_enabled_flag,
        &p.pps_slice_chroma_qp_offsets_present_flag, &p.weighted_pred_flag, &p.weighted_bipred_flag,
        &p.transquant_bypass_enabled_flag, &p.tiles_enabled_flag,
        &p.entropy_coding_sync_enabled_flag, &p.uniform_spacing_flag,
        &p.loop_filter_across_tiles_enabled_flag, &p.pps_loop_filter_across_slices_enabled_flag,
        &p.deblocking_filter_override_enabled_flag, &p.pps_deblocking_filter_disabled_flag,
        &p.lists_modification_present_flag, &p.slice_segment_header_extension_present_flag,
        &p.IrapPicFlag, &p.IdrPicFlag, &p.IntraPicFlag})
    *f = settings.take(1);
  p.pps_cb_qp_offset = i.take<int8_t>();
  p.pps_cr_qp_offset = i.take<int8_t>();
  p.num_tile_columns_minus1 = i.take<uint8_t>();
  p.num_tile_rows_minus1 = i.take<uint8_t>();
  for (auto& v : p.column_width_minus1)
    v = i.take<uint16_t>();
  for (auto& v : p.row_height_minus1)
    v = i.take<uint16_t>();
  p.diff_cu_qp_delta_depth = i.take<uint8_t>();
  p.pps_beta_offset_div2 = i.take<int8_t>();
  p.pps_tc_offset_div2 = i.take<int8_t>();
  p.log2_parallel_merge_level_minus2 = i.take<uint8_t>();
  p.CurrPicOrderCntVal = i.take<int32_t>();
  for (auto& e : p.RefPicList)
    e = PicEntry::from(i.take<uint8_t>());
  i.take<uint8_t>();
  for (auto& v : p.PicOrderCntValList)
    v = i.take<int32_t>();
  for (auto* list : {&p.RefPicSetStCurrBefore, &p.RefPicSetStCurrAfter, &p.RefPicSetLtCurr})
    for (auto& v : *list)
      v = i.take<uint8_t>();
  i.take<uint16_t>();
  i.take<uint16_t>();
  p.StatusReportFeedbackNumber = i.take<uint32_t>();
  return p;
}

// 4 + 4 + 2 bytes, written without the padding that a copy of the struct could carry along.
void SliceEntry::pack(std::span<uint8_t, SLICE_ENTRY_BYTES> out) const {
  Out o(out.data());
  o.put(BSNALunitDataLocation);
  o.put(SliceBytesInBuffer);
  o.put(wBadSliceChopping);
}

// Reads the three values in pack's order, so 67 00 00 00 at the start gives a location of 103.
SliceEntry SliceEntry::unpack(std::span<const uint8_t, SLICE_ENTRY_BYTES> bytes) {
  In i(bytes.data());
  SliceEntry e;
  e.BSNALunitDataLocation = i.take<uint32_t>();
  e.SliceBytesInBuffer = i.take<uint32_t>();
  e.wBadSliceChopping = i.take<uint16_t>();
  return e;
}

} // namespace tarvi_screen::decoder
