/*
 * Cuts a byte stream into units at its start codes, then walks their payloads bit by bit. The
 * parsers step over fields they don't need, in stream order, so one field read with the wrong
 * length shifts everything after it. read_slice depends on the results of read_sps and read_pps
 * for the slice's own parameter sets. Running out of data doesn't stop a parser: BitReader
 * remembers it, and read_sps turns that into `understood`.
 */
#pragma once
// A small reader of HEVC Annex B streams for tests: NAL units, the parts of VPS/SPS/PPS that
// tell profile, format, references and colour, and the first fields of each slice header.
// It reads what our coder writes; anything it can't follow is reported as not understood.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvi_test {

struct NalUnit {
  int type = 0;
  std::vector<uint8_t> rbsp; // after the two-byte header, emulation prevention removed
};

inline std::vector<NalUnit> split_nal_units(std::span<const uint8_t> bytes) {
  std::vector<NalUnit> units;
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      // Stores the offset just after the start code; the next unit's entry minus 3 is therefore
      // where this unit ends.
      starts.push_back(i + 3);
      i += 2;
    }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t begin = starts[k];
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : bytes.size();
    while (end > begin && bytes[end - 1] == 0) // the zero byte of a four-byte start code
      --end;
    // Too short for the two-byte header, so it is dropped.
    if (end - begin < 2)
      continue;
    NalUnit unit;
    // The type is the six bits after the top one: a first byte of 0x42 gives 33, NAL_SPS.
    unit.type = (bytes[begin] >> 1) & 0x3f;
    int zeros = 0;
    for (size_t i = begin + 2; i < end; ++i) {
      // 00 00 03 01 becomes 00 00 01. The count restarts after the dropped 3, so in 00 00 03 00 00
      // 03 both 3s go.
      if (zeros >= 2 && bytes[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = bytes[i] == 0 ? zeros + 1 : 0;
      unit.rbsp.push_back(bytes[i]);
    }
    units.push_back(std::move(unit));
  }
  return units;
}

// Reads the highest bit of each byte first. It doesn't own the bytes, so they must outlive it.
class BitReader {
public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
  uint32_t u(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) {
      // Past the end the bits read so far are returned, and the overrun flag stays set for good.
      if (pos_ >= data_.size() * 8) {
        overrun_ = true;
        return v;
      }
      v = (v << 1) | ((data_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
      ++pos_;
    }
    return v;
  }
  // Exp-Golomb: count the zeros before the first 1, then read that many more bits. 00101 has two
  // zeros, so (4 - 1) + 1 = 4. The overrun test ends the loop once the data is used up, as u(1)
  // then keeps giving 0.
  uint32_t ue() {
    int zeros = 0;
    while (!u(1) && !overrun_ && zeros < 32)
      ++zeros;
    return ((1u << zeros) - 1) + u(zeros);
  }
  void skip(int bits) {
    for (int i = 0; i < bits; ++i)
      u(1);
  }
  bool overrun() const { return overrun_; }

private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

struct SpsInfo {
  uint32_t profile_idc = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t width = 0, height = 0;
  uint32_t bit_depth_luma = 0, bit_depth_chroma = 0;
  uint32_t max_dec_pic_buffering = 0, max_num_reorder = 0;
  uint32_t ctb_log2 = 0;
  bool scaling_list_enabled = false;
  bool vui = false, video_signal_type = false, full_range = false, colour_description = false;
  uint32_t video_format = 0, primaries = 0, transfer = 0, matrix = 0;
  bool understood = false;
};

inline void skip_profile_tier_level(BitReader& r, uint32_t max_sub_layers_minus1,
                                    uint32_t* profile) {
  r.skip(2 + 1);
  *profile = r.u(5);
  r.skip(32 + 4 + 43 + 1 + 8);
  // All the flag pairs come before the data they announce, so they are kept until the second loop.
  std::vector<bool> prof(max_sub_layers_minus1), level(max_sub_layers_minus1);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    prof[i] = r.u(1);
    level[i] = r.u(1);
  }
  // The pairs are padded to eight: with two sub-layers, two pairs are read and six skipped, 16
  // bits in all.
  if (max_sub_layers_minus1 > 0)
    for (uint32_t i = max_sub_layers_minus1; i < 8; ++i)
      r.skip(2);
  for (uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (prof[i])
      r.skip(88);
    if (level[i])
      r.skip(8);
  }
}

inline SpsInfo read_sps(std::span<const uint8_t> rbsp) {
  SpsInfo s;
  BitReader r(rbsp);
  r.skip(4);
  uint32_t max_sub = r.u(3);
  r.skip(1);
  skip_profile_tier_level(r, max_sub, &s.profile_idc);
  r.ue();
  s.chroma_format_idc = r.ue();
  if (s.chroma_format_idc == 3)
    r.skip(1);
  s.width = r.ue();
  s.height = r.ue();
  // The cropping offsets are read over, so width and height are the coded size: a 1080-line
  // picture can show as 1088.
  if (r.u(1))
    for (int i = 0; i < 4; ++i)
      r.ue();
  s.bit_depth_luma = r.ue() + 8;
  s.bit_depth_chroma = r.ue() + 8;
  uint32_t poc_lsb_bits = r.ue() + 4;
  bool ordering_all = r.u(1);
  // Without ordering_all only the highest sub-layer has an entry. Otherwise each round overwrites
  // the last, so the highest one's values remain either way.
  for (uint32_t i = ordering_all ? 0 : max_sub; i <= max_sub; ++i) {
    s.max_dec_pic_buffering = r.ue() + 1;
    s.max_num_reorder = r.ue();
    r.ue();
  }
  uint32_t min_cb = r.ue() + 3;
  // Coded values 0 and 3 give 3 + 3 = 6, blocks of 64 × 64.
  s.ctb_log2 = min_cb + r.ue();
  r.ue();
  r.ue();
  r.ue();
  r.ue();
  s.scaling_list_enabled = r.u(1);
  if (s.scaling_list_enabled)
    return s; // our coder never writes them; the rest is not read
  r.skip(2);  // amp, sample adaptive offset
  if (r.u(1)) {
    r.skip(8);
    r.ue();
    r.ue();
    r.skip(1);
  }
  uint32_t sets = r.ue();
  // The number of pictures in each set, kept because a set predicted from the one before has a
  // flag group for each of that set's pictures and one more.
  std::vector<uint32_t> deltas(sets);
  for (uint32_t i = 0; i < sets; ++i) {
    bool inter = i != 0 && r.u(1);
    if (inter) {
      r.skip(1);
      r.ue();
      uint32_t count = 0;
      for (uint32_t j = 0; j <= deltas[i - 1]; ++j) {
        bool used = r.u(1);
        // The second flag is in the stream only when the first is 0; the short circuit keeps the
        // reader in step.
        bool use_delta = used || r.u(1);
        count += use_delta;
      }
      deltas[i] = count;
    } else {
      uint32_t neg = r.ue(), pos = r.ue();
      for (uint32_t j = 0; j < neg + pos; ++j) {
        r.ue();
        r.skip(1);
      }
      deltas[i] = neg + pos;
    }
  }
  if (r.u(1)) {
    uint32_t n = r.ue();
    for (uint32_t i = 0; i < n; ++i)
      r.skip(static_cast<int>(poc_lsb_bits) + 1);
  }
  r.skip(2); // temporal MVP, strong intra smoothing
  s.vui = r.u(1);
  if (s.vui) {
    if (r.u(1) && r.u(8) == 255)
      r.skip(32);
    if (r.u(1))
      r.skip(1);
    s.video_signal_type = r.u(1);
    if (s.video_signal_type) {
      s.video_format = r.u(3);
      s.full_range = r.u(1);
      s.colour_description = r.u(1);
      if (s.colour_description) {
        s.primaries = r.u(8);
        s.transfer = r.u(8);
        s.matrix = r.u(8);
      }
    }
  }
  // Covers the fields up to the colour description; the rest of the SPS is not read.
  s.understood = !r.overrun();
  return s;
}

struct PpsInfo {
  bool dependent_slices = false;
  uint32_t extra_slice_header_bits = 0;
  uint32_t l0_default_active = 0; // references a P slice uses unless it says otherwise
};

inline PpsInfo read_pps(std::span<const uint8_t> rbsp) {
  BitReader r(rbsp);
  r.ue();
  r.ue();
  PpsInfo p;
  p.dependent_slices = r.u(1);
  r.skip(1);
  p.extra_slice_header_bits = r.u(3);
  r.skip(2);
  p.l0_default_active = r.ue() + 1;
  return p;
}

struct SliceInfo {
  bool first_in_picture = false;
  bool dependent = false;
  uint32_t type = 0; // 0 B, 1 P, 2 I
};

// The parameter sets must be the ones the slice refers to; the id in its header is read over, not
// compared.
inline SliceInfo read_slice(const NalUnit& nal, const SpsInfo& sps, const PpsInfo& pps) {
  BitReader r(nal.rbsp);
  SliceInfo s;
  s.first_in_picture = r.u(1);
  if (nal.type >= 16 && nal.type <= 23)
    r.skip(1);
  r.ue();
  if (!s.first_in_picture) {
    if (pps.dependent_slices)
      s.dependent = r.u(1);
    uint32_t ctb = 1u << sps.ctb_log2;
    // Partial blocks at the edges count as whole ones. 1920 × 1080 with 64-pixel blocks gives 30 ×
    // 17 = 510, so the slice address takes 9 bits.
    uint32_t ctbs = ((sps.width + ctb - 1) / ctb) * ((sps.height + ctb - 1) / ctb);
    int bits = 0;
    while ((1u << bits) < ctbs)
      ++bits;
    r.skip(bits);
  }
  // A dependent slice carries no type and keeps 0, which otherwise means B, so look at `dependent`
  // first.
  if (!s.dependent) {
    r.skip(static_cast<int>(pps.extra_slice_header_bits));
    s.type = r.ue();
  }
  return s;
}

inline constexpr int NAL_IDR_W_RADL = 19, NAL_IDR_N_LP = 20, NAL_CRA = 21, NAL_VPS = 32,
                     NAL_SPS = 33, NAL_PPS = 34, NAL_SEI_PREFIX = 39, NAL_SEI_SUFFIX = 40;

} // namespace tarvi_test
