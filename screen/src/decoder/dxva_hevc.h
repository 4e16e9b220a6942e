/*
 * Keeps the decoder's input as ordinary members that code can set and compare, and turns it into
 * bytes only in pack. The memory layout of these types is not the byte layout: a flag is a whole
 * bool here and a single bit there, so they can't be copied into a decoder buffer directly. A
 * fresh PicParamsHevc refers to no pictures; the caller sets what it has and packs it, and unpack
 * gives the values back. A new or moved member needs the matching step in both.
 */
#pragma once
// The HEVC picture parameters and short slice-control entries that the video decoder takes,
// with their fields named and laid out as the decoder's published structures have them
// (packed, little-endian: 232 and 10 bytes).
#include <array>
#include <cstdint>
#include <span>

namespace tarvi_screen::decoder {

// Both sizes are part of the pack and unpack signatures as fixed extents, so an array of another
// size doesn't compile.
inline constexpr size_t PICTURE_PARAMETERS_BYTES = 232;
inline constexpr size_t SLICE_ENTRY_BYTES = 10;
// Marks an unused place in the RefPicSet lists; 0 can't, as it is the first position of
// RefPicList.
inline constexpr uint8_t NO_ENTRY = 0xFF;

// A picture of the buffer: the slot (7 bits) and a flag (long-term, for references).
struct PicEntry {
  uint8_t index7 = NO_ENTRY & 0x7F;
  bool associated = true;
  // Slot 3 gives 0x03, or 0x83 with the flag. Higher bits of the index are dropped and 127 with
  // the flag means no picture, so slots have to stay below 127.
  uint8_t byte() const { return uint8_t(index7 & 0x7F) | uint8_t(associated ? 0x80 : 0); }
  static PicEntry from(uint8_t b) { return {uint8_t(b & 0x7F), (b & 0x80) != 0}; }
  bool operator==(const PicEntry&) const = default;
};
inline constexpr PicEntry NO_PICTURE{0x7F, true}; // 0xFF

struct PicParamsHevc {
  // In smallest coding blocks, not pixels: 1920 pixels with blocks of 8 are 240.
  uint16_t PicWidthInMinCbsY = 0, PicHeightInMinCbsY = 0;
  // wFormatAndSequenceInfoFlags
  uint8_t chroma_format_idc = 0;
  bool separate_colour_plane_flag = false;
  uint8_t bit_depth_luma_minus8 = 0, bit_depth_chroma_minus8 = 0;
  uint8_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  bool NoPicReorderingFlag = false, NoBiPredFlag = false;
  PicEntry CurrPic;
  uint8_t sps_max_dec_pic_buffering_minus1 = 0;
  uint8_t log2_min_luma_coding_block_size_minus3 = 0;
  uint8_t log2_diff_max_min_luma_coding_block_size = 0;
  uint8_t log2_min_transform_block_size_minus2 = 0;
  uint8_t log2_diff_max_min_transform_block_size = 0;
  uint8_t max_transform_hierarchy_depth_inter = 0, max_transform_hierarchy_depth_intra = 0;
  uint8_t num_short_term_ref_pic_sets = 0, num_long_term_ref_pics_sps = 0;
  uint8_t num_ref_idx_l0_default_active_minus1 = 0, num_ref_idx_l1_default_active_minus1 = 0;
  int8_t init_qp_minus26 = 0;
  uint8_t ucNumDeltaPocsOfRefRpsIdx = 0;
  uint16_t wNumBitsForShortTermRPSInSlice = 0;
  // dwCodingParamToolFlags
  bool scaling_list_enabled_flag = false, amp_enabled_flag = false;
  bool sample_adaptive_offset_enabled_flag = false, pcm_enabled_flag = false;
  uint8_t pcm_sample_bit_depth_luma_minus1 = 0, pcm_sample_bit_depth_chroma_minus1 = 0;
  uint8_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
  uint8_t log2_diff_max_min_pcm_luma_coding_block_size = 0;
  bool pcm_loop_filter_disabled_flag = false, long_term_ref_pics_present_flag = false;
  bool sps_temporal_mvp_enabled_flag = false, strong_intra_smoothing_enabled_flag = false;
  bool dependent_slice_segments_enabled_flag = false, output_flag_present_flag = false;
  uint8_t num_extra_slice_header_bits = 0;
  bool sign_data_hiding_enabled_flag = false, cabac_init_present_flag = false;
  // dwCodingSettingPicturePropertyFlags
  bool constrained_intra_pred_flag = false, transform_skip_enabled_flag = false;
  bool cu_qp_delta_enabled_flag = false, pps_slice_chroma_qp_offsets_present_flag = false;
  bool weighted_pred_flag = false, weighted_bipred_flag = false;
  bool transquant_bypass_enabled_flag = false, tiles_enabled_flag = false;
  bool entropy_coding_sync_enabled_flag = false, uniform_spacing_flag = false;
  bool loop_filter_across_tiles_enabled_flag = false;
  bool pps_loop_filter_across_slices_enabled_flag = false;
  bool deblocking_filter_override_enabled_flag = false, pps_deblocking_filter_disabled_flag = false;
  bool lists_modification_present_flag = false;
  bool slice_segment_header_extension_present_flag = false;
  bool IrapPicFlag = false, IdrPicFlag = false, IntraPicFlag = false;
  int8_t pps_cb_qp_offset = 0, pps_cr_qp_offset = 0;
  uint8_t num_tile_columns_minus1 = 0, num_tile_rows_minus1 = 0;
  // Sizes in coding tree blocks, less one. The last column and row aren't listed, as they take
  // what is left of the picture.
  std::array<uint16_t, 19> column_width_minus1 = {};
  std::array<uint16_t, 21> row_height_minus1 = {};
  uint8_t diff_cu_qp_delta_depth = 0;
  int8_t pps_beta_offset_div2 = 0, pps_tc_offset_div2 = 0;
  uint8_t log2_parallel_merge_level_minus2 = 0;
  int32_t CurrPicOrderCntVal = 0;
  // Goes together with PicOrderCntValList: the same position in both describes the same picture.
  std::array<PicEntry, 15> RefPicList;
  std::array<int32_t, 15> PicOrderCntValList = {};
  // These hold positions in RefPicList, not slots. They have no initializer, so the constructor
  // has to fill them.
  std::array<uint8_t, 8> RefPicSetStCurrBefore, RefPicSetStCurrAfter, RefPicSetLtCurr;
  uint32_t StatusReportFeedbackNumber = 0;

  // Zero would be a real reference, slot 0 or position 0, so unused places need the 0xFF mark
  // before a caller fills only some of them.
  PicParamsHevc() {
    RefPicList.fill(NO_PICTURE);
    RefPicSetStCurrBefore.fill(NO_ENTRY);
    RefPicSetStCurrAfter.fill(NO_ENTRY);
    RefPicSetLtCurr.fill(NO_ENTRY);
  }
  bool operator==(const PicParamsHevc&) const = default;

  std::array<uint8_t, PICTURE_PARAMETERS_BYTES> pack() const;
  static PicParamsHevc unpack(std::span<const uint8_t, PICTURE_PARAMETERS_BYTES> bytes);
};

struct SliceEntry {
  // Offset in the bitstream buffer where the slice's start code begins; the byte count below
  // includes that start code.
  uint32_t BSNALunitDataLocation = 0;
  uint32_t SliceBytesInBuffer = 0;
  uint16_t wBadSliceChopping = 0;
  bool operator==(const SliceEntry&) const = default;

  void pack(std::span<uint8_t, SLICE_ENTRY_BYTES> out) const;
  static SliceEntry unpack(std::span<const uint8_t, SLICE_ENTRY_BYTES> bytes);
};

} // namespace tarvi_screen::decoder
