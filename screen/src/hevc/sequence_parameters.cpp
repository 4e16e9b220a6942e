// Reads what the decoder needs of an SPS and refuses what its decoding path does not support.
#include "screen/src/hevc/parameter_sets.h"

namespace tarvi_screen::hevc {

namespace {

// Bounds the coded size and the window offsets alike, so doubling an offset below can't overflow.
constexpr uint32_t MAX_SIZE = 8192;
// The three-bit field could also hold 7.
constexpr unsigned MAX_SUB_LAYERS_MINUS1 = 6;

// Moves past the profile data by counting bits. All sub-layer flags come before any sub-layer
// data, so they're collected first and decide the skips in the second loop.
tarvi::Result<void> skip_profile_tier_level(BitReader& r, unsigned max_sub_layers_minus1) {
  r.skip(96); // general profile, tier and level: not examined
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    TRY(profile, r.read_flag());
    TRY(level, r.read_flag());
    profile_present[i] = profile;
    level_present[i] = level;
  }
  // The flag pairs are padded to eight: two sub-layers use 4 bits and leave 12 to skip. With no
  // sub-layers there's no padding at all.
  if (max_sub_layers_minus1 > 0)
    r.skip(2 * (8 - max_sub_layers_minus1));
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i])
      r.skip(88);
    if (level_present[i])
      r.skip(8);
  }
  return {};
}

// Sizes H.265 allows: CTBs of 16 to 64, transform blocks of 4 to 32 below the coding block
// size and not above the CTB, and transform trees no deeper than the CTB leaves room for.
bool block_sizes_fit(const SequenceParameters& s) {
  // In log2 units: minimum coding block 3 with difference 3 gives a CTB of 6, which is 64 samples;
  // minimum transform block 2 with difference 3 gives a maximum of 5, which is 32.
  unsigned min_cb = s.log2_min_cb_minus3 + 3u;
  unsigned ctb = s.ctb_log2();
  unsigned min_tb = s.log2_min_tb_minus2 + 2u;
  unsigned max_tb = min_tb + s.log2_diff_max_min_tb;
  if (ctb < 4 || ctb > 6 || min_tb >= min_cb || max_tb > 5 || max_tb > ctb)
    return false;
  // The test above put `min_tb` below `min_cb`, which is at most `ctb`, so this unsigned
  // subtraction can't wrap.
  return s.max_th_depth_inter <= ctb - min_tb && s.max_th_depth_intra <= ctb - min_tb;
}

// None means that PCM is off, and then no further PCM field is coded.
tarvi::Result<std::optional<PcmParameters>> read_pcm(BitReader& r) {
  TRY(enabled, r.read_flag());
  if (!enabled)
    return std::nullopt;
  PcmParameters pcm;
  TRY(luma, r.read_bits(4));
  TRY(chroma, r.read_bits(4));
  TRY(min_cb, r.read_ue(2));
  TRY(diff, r.read_ue(2));
  TRY(no_filter, r.read_flag());
  pcm.sample_bit_depth_luma_minus1 = static_cast<uint8_t>(luma);
  pcm.sample_bit_depth_chroma_minus1 = static_cast<uint8_t>(chroma);
  pcm.log2_min_pcm_cb_minus3 = static_cast<uint8_t>(min_cb);
  pcm.log2_diff_max_min_pcm_cb = static_cast<uint8_t>(diff);
  pcm.loop_filter_disabled = no_filter;
  return pcm;
}

// `lsb_bits` has to be this SPS's own LSB length, since entries have no length of their own. A
// present list with count 0 comes back empty rather than as none.
tarvi::Result<std::optional<std::vector<LongTermEntry>>> read_long_term(BitReader& r,
                                                                        unsigned lsb_bits) {
  TRY(present, r.read_flag());
  if (!present)
    return std::nullopt;
  TRY(count, r.read_ue(32));
  std::vector<LongTermEntry> entries(count);
  for (auto& e : entries) {
    TRY(lsb, r.read_bits(lsb_bits));
    TRY(used, r.read_flag());
    e = {lsb, used};
  }
  return entries;
}

// Reads only as far as the colour matrix and leaves the rest unread. That works because the caller
// reads nothing after it; a field added behind the VUI would start at the wrong bit.
tarvi::Result<void> read_vui(BitReader& r, SequenceParameters& s) {
  TRY(aspect, r.read_flag());
  if (aspect) {
    TRY(idc, r.read_bits(8));
    // Only 255 is followed by an explicit sample width and height, 16 bits each.
    if (idc == 255)
      r.skip(32);
  }
  TRY(overscan, r.read_flag());
  if (overscan)
    r.skip(1);
  TRY(signal_type, r.read_flag());
  if (!signal_type)
    return {};
  r.skip(3); // video_format
  TRY(full_range, r.read_flag());
  s.full_range = full_range;
  TRY(colour, r.read_flag());
  if (!colour)
    return {};
  r.skip(16); // colour_primaries, transfer_characteristics
  TRY(matrix, r.read_bits(8));
  // The matrix alone decides; an absent colour description leaves this false.
  s.bt709 = matrix == 1;
  return {};
}

} // namespace

// Reads in coded order, as each field's place depends on those before it, and some lengths and
// conditions use values read earlier. The set is returned only when the whole parse succeeds.
tarvi::Result<WithId<SequenceParameters>> parse_sequence_parameters(BitReader& r) {
  SequenceParameters s;
  r.skip(4); // sps_video_parameter_set_id
  TRY(max_sub_layers_minus1, r.read_bits(3));
  if (max_sub_layers_minus1 > MAX_SUB_LAYERS_MINUS1)
    return tarvi::fail("it has too many sub-layers");
  r.skip(1); // sps_temporal_id_nesting_flag
  TRY_VOID(skip_profile_tier_level(r, max_sub_layers_minus1));
  TRY(id, r.read_ue(15));
  TRY(chroma_format, r.read_ue(3));
  // Format 3 would bring one more flag here; with only 1 let through, the size follows directly.
  if (chroma_format != 1)
    return tarvi::fail("it isn't 4:2:0");
  TRY(width, r.read_ue(MAX_SIZE));
  TRY(height, r.read_ue(MAX_SIZE));
  s.width = width;
  s.height = height;
  uint32_t right = 0, bottom = 0;
  TRY(window, r.read_flag());
  if (window) {
    TRY(left, r.read_ue(MAX_SIZE));
    TRY(right_offset, r.read_ue(MAX_SIZE));
    TRY(top, r.read_ue(MAX_SIZE));
    TRY(bottom_offset, r.read_ue(MAX_SIZE));
    // Only a shown size is kept, with no origin, so the window has to start at the top left
    // corner.
    if (left != 0 || top != 0)
      return tarvi::fail("it's cut off on the left or the top");
    // Offsets count chroma samples, which span two luma samples in 4:2:0: a height of 1088 with
    // bottom offset 4 shows 1080 rows.
    right = 2 * right_offset;
    bottom = 2 * bottom_offset;
  }
  // Has to come before the subtractions below, which would wrap. It also turns away a width or
  // height of 0.
  if (right >= width || bottom >= height)
    return tarvi::fail("nothing is left of it");
  if (width < 16 || height < 16)
    return tarvi::fail("it's too small");
  s.shown_width = width - right;
  s.shown_height = height - bottom;

  TRY(luma_depth, r.read_ue(8));
  TRY(chroma_depth, r.read_ue(8));
  if (luma_depth != 0 || chroma_depth != 0)
    return tarvi::fail("it has more than 8 bits");
  TRY(poc_lsb_minus4, r.read_ue(12));
  s.log2_max_poc_lsb = poc_lsb_minus4 + 4;

  TRY(ordering_info, r.read_flag());
  // Without the flag only one entry is coded, for the highest sub-layer. With it there's one per
  // sub-layer, and the last one overwrites the others.
  for (unsigned i = ordering_info ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    TRY(buffering, r.read_ue(15));
    // Read only to get past them; their length isn't known beforehand, so they can't be skipped.
    TRY(reorder, r.read_ue(ANY_NUMBER));
    TRY(latency, r.read_ue(ANY_NUMBER));
    (void)reorder;
    (void)latency;
    s.max_dec_pic_buffering_minus1 = static_cast<uint8_t>(buffering);
  }

  uint32_t sizes[6];
  for (int i = 0; i < 4; ++i) {
    TRY(v, r.read_ue(3));
    sizes[i] = v;
  }
  for (int i = 4; i < 6; ++i) {
    TRY(v, r.read_ue(4));
    sizes[i] = v;
  }
  s.log2_min_cb_minus3 = static_cast<uint8_t>(sizes[0]);
  s.log2_diff_max_min_cb = static_cast<uint8_t>(sizes[1]);
  s.log2_min_tb_minus2 = static_cast<uint8_t>(sizes[2]);
  s.log2_diff_max_min_tb = static_cast<uint8_t>(sizes[3]);
  s.max_th_depth_inter = static_cast<uint8_t>(sizes[4]);
  s.max_th_depth_intra = static_cast<uint8_t>(sizes[5]);
  // The coded size must be whole minimum coding blocks: 1080 passes with blocks of 8 but not with
  // 16, where an encoder codes 1088 and crops.
  uint32_t min_cb = 8u << s.log2_min_cb_minus3;
  if (width % min_cb != 0 || height % min_cb != 0)
    return tarvi::fail("odd size");
  if (!block_sizes_fit(s))
    return tarvi::fail("its block sizes don't fit together");

  TRY(scaling_lists, r.read_flag());
  if (scaling_lists)
    return tarvi::fail("it has scaling lists");
  TRY(amp, r.read_flag());
  TRY(sao, r.read_flag());
  s.amp_enabled = amp;
  s.sao_enabled = sao;
  TRY(pcm, read_pcm(r));
  s.pcm = pcm;

  TRY(set_count, r.read_ue(64));
  s.reference_sets.reserve(set_count);
  for (uint32_t i = 0; i < set_count; ++i) {
    // The sets stored so far are the earlier ones, so set 0 is always explicit and a later one can
    // be predicted from its direct predecessor. The order of storing must stay the coded order.
    TRY(parsed, parse_reference_set(r, s.reference_sets, false));
    s.reference_sets.push_back(std::move(parsed.set));
  }
  // Needs `log2_max_poc_lsb`, set above.
  TRY(long_term, read_long_term(r, s.log2_max_poc_lsb));
  s.long_term = std::move(long_term);
  TRY(temporal_mvp, r.read_flag());
  TRY(strong_intra, r.read_flag());
  s.temporal_mvp_enabled = temporal_mvp;
  s.strong_intra_smoothing = strong_intra;
  TRY(vui, r.read_flag());
  if (vui)
    TRY_VOID(read_vui(r, s));
  return WithId<SequenceParameters>{std::move(s), static_cast<uint8_t>(id)};
}

} // namespace tarvi_screen::hevc
