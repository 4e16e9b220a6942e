/*
 * Holds parsed sequence and picture parameter sets as plain values, with slot tables of 16 and 64
 * entries that match the id ranges the two parsers accept. A picture set names its sequence set
 * only by `sps_id`, so the two are parsed independently and first meet when a slice header looks
 * both up. Optional members tell "not signalled" apart from a coded zero or an empty list. The
 * defaulted comparisons cover whole sets, so a new field takes part in them by itself.
 */
#pragma once
// What the decoder keeps of the sequence and picture parameter sets, in their slot tables.
#include "screen/src/hevc/reference_set.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tarvi_screen::hevc {

struct PcmParameters {
  uint8_t sample_bit_depth_luma_minus1 = 0;
  uint8_t sample_bit_depth_chroma_minus1 = 0;
  uint8_t log2_min_pcm_cb_minus3 = 0;
  uint8_t log2_diff_max_min_pcm_cb = 0;
  bool loop_filter_disabled = false;
  bool operator==(const PcmParameters&) const = default;
};

struct SequenceParameters {
  // At most 64, in coded order: slices select a set by index, and each set may be predicted from
  // an earlier one.
  std::vector<ReferenceSet> reference_sets;
  // None when the SPS has no long-term syntax, so slice headers carry none either. An empty list
  // still means that they do.
  std::optional<std::vector<LongTermEntry>> long_term;
  uint32_t width = 0, height = 0; // coded size
  uint32_t shown_width = 0, shown_height = 0;
  uint32_t log2_max_poc_lsb = 4;
  bool full_range = false;
  bool bt709 = false;
  bool amp_enabled = false;
  bool sao_enabled = false;
  bool temporal_mvp_enabled = false;
  bool strong_intra_smoothing = false;
  std::optional<PcmParameters> pcm;
  // The value coded for the highest sub-layer.
  uint8_t max_dec_pic_buffering_minus1 = 0;
  uint8_t log2_min_cb_minus3 = 0;
  uint8_t log2_diff_max_min_cb = 0;
  uint8_t log2_min_tb_minus2 = 0;
  uint8_t log2_diff_max_min_tb = 0;
  uint8_t max_th_depth_inter = 0;
  uint8_t max_th_depth_intra = 0;

  unsigned ctb_log2() const { return log2_min_cb_minus3 + 3u + log2_diff_max_min_cb; }
  // Rounds up, so a partly covered CTB counts: with 64-sample CTBs a height of 1088 gives (1088 +
  // 63) >> 6 = 17.
  uint32_t width_in_ctbs() const { return (width + (1u << ctb_log2()) - 1) >> ctb_log2(); }
  uint32_t height_in_ctbs() const { return (height + (1u << ctb_log2()) - 1) >> ctb_log2(); }
  bool operator==(const SequenceParameters&) const = default;
};

// Empty because the tile counts in PictureParameters already fix an even split.
struct UniformTiles {
  bool operator==(const UniformTiles&) const = default;
};
struct ExplicitTiles {
  // One entry fewer than there are columns; the last column takes what is left.
  std::vector<uint16_t> column_widths_minus1;
  std::vector<uint16_t> row_heights_minus1;
  bool operator==(const ExplicitTiles&) const = default;
};
// std::monostate: no tiles.
using Tiles = std::variant<std::monostate, UniformTiles, ExplicitTiles>;

struct PictureParameters {
  Tiles tiles;
  bool loop_filter_across_tiles = false;
  uint8_t tile_columns_minus1 = 0, tile_rows_minus1 = 0;
  uint8_t sps_id = 0;
  // None when the PPS turns QP deltas off; 0 is a coded depth.
  std::optional<uint8_t> diff_cu_qp_delta_depth;
  uint8_t l0_default_minus1 = 0, l1_default_minus1 = 0;
  bool dependent_slice_segments_enabled = false;
  bool output_flag_present = false;
  bool sign_data_hiding_enabled = false;
  bool cabac_init_present = false;
  bool constrained_intra_pred = false;
  bool transform_skip_enabled = false;
  bool slice_chroma_qp_offsets_present = false;
  bool weighted_pred = false;
  bool weighted_bipred = false;
  bool transquant_bypass_enabled = false;
  bool entropy_coding_sync_enabled = false;
  bool loop_filter_across_slices = false;
  bool deblocking_filter_override_enabled = false;
  bool deblocking_filter_disabled = false;
  bool lists_modification_present = false;
  bool slice_segment_header_extension_present = false;
  uint8_t extra_slice_header_bits = 0;
  int8_t init_qp_minus26 = 0;
  int8_t cb_qp_offset = 0, cr_qp_offset = 0;
  int8_t beta_offset_div2 = 0, tc_offset_div2 = 0;
  uint8_t log2_parallel_merge_level_minus2 = 0;
  bool operator==(const PictureParameters&) const = default;
};

using SequenceTable = std::array<std::optional<SequenceParameters>, 16>;
using PictureTable = std::array<std::optional<PictureParameters>, 64>;

// Keeps the id outside `parameters`, so comparing two sets looks at their content and not at their
// slot.
template <typename T> struct WithId {
  T parameters;
  uint8_t id = 0;
};

// Errors carry no context here; the caller adds "the sequence's parameters" and
// "the picture's parameters".
tarvi::Result<WithId<SequenceParameters>> parse_sequence_parameters(BitReader& reader);
tarvi::Result<WithId<PictureParameters>> parse_picture_parameters(BitReader& reader);

} // namespace tarvi_screen::hevc
