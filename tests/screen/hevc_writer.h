#pragma once
// Writes HEVC parameter sets and slice headers bit by bit, so tests can build exactly the
// headers they need: every field has a valid default that a test changes.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarvi_test {

class BitWriter {
public:
  void put(uint64_t value, unsigned n) {
    // Fields wider than 64 bits (the profile's reserved bits) are zeros above bit 63.
    for (unsigned i = n; i-- > 0;)
      bit(i < 64 && ((value >> i) & 1));
  }
  void flag(bool b) { bit(b); }
  void ue(uint64_t v) {
    uint64_t code = v + 1;
    unsigned len = 0;
    while ((code >> len) > 1)
      ++len;
    put(0, len);
    put(code, len + 1);
  }
  void se(int64_t v) { ue(v > 0 ? 2 * uint64_t(v) - 1 : 2 * uint64_t(-v)); }
  size_t bits() const { return count_; }

  // The NAL unit: two-byte header, the RBSP with its stop bit, emulation prevention added.
  std::vector<uint8_t> nal(uint8_t type, bool trailing = true) const {
    BitWriter rbsp = *this;
    if (trailing) {
      rbsp.bit(1);
      while (rbsp.count_ % 8)
        rbsp.bit(0);
    }
    std::vector<uint8_t> out{uint8_t(type << 1), 1};
    unsigned zeros = 0;
    for (uint8_t b : rbsp.bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

private:
  void bit(unsigned b) {
    if (count_ % 8 == 0)
      bytes_.push_back(0);
    if (b)
      bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

struct Delta {
  int32_t delta;
  bool used = true;
};

// An explicit st_ref_pic_set; `first` leaves out the prediction flag (the SPS's set 0).
inline void write_explicit_set(BitWriter& w, const std::vector<Delta>& negative,
                               const std::vector<Delta>& positive, bool first) {
  if (!first)
    w.flag(false);
  w.ue(negative.size());
  w.ue(positive.size());
  int32_t previous = 0;
  for (auto d : negative) {
    w.ue(previous - d.delta - 1);
    w.flag(d.used);
    previous = d.delta;
  }
  previous = 0;
  for (auto d : positive) {
    w.ue(d.delta - previous - 1);
    w.flag(d.used);
    previous = d.delta;
  }
}

// What a predicted st_ref_pic_set does with each entry of the set it is predicted from (the
// entry for that set's own picture last): uses it, keeps it unused, or drops it.
enum class Predicted { Used, Kept, Dropped };

// A st_ref_pic_set predicted from another by `delta_rps`. A slice header's names the set it is
// predicted from by `delta_idx_minus1`; an SPS's is predicted from the set before it.
inline void write_predicted_set(BitWriter& w, std::optional<unsigned> delta_idx_minus1,
                                int delta_rps, const std::vector<Predicted>& entries) {
  w.flag(true);
  if (delta_idx_minus1)
    w.ue(*delta_idx_minus1);
  w.flag(delta_rps < 0);
  w.ue(uint64_t(delta_rps < 0 ? -delta_rps : delta_rps) - 1);
  for (Predicted e : entries) {
    w.flag(e == Predicted::Used);
    if (e != Predicted::Used)
      w.flag(e == Predicted::Kept);
  }
}

// A slice header's long-term entry: the SPS's entry `value` (by index), or one of its own with
// LSB `value`; with an MSB cycle when given.
struct SliceLongTerm {
  unsigned value = 0;
  bool used = true; // own entries only
  std::optional<unsigned> msb_cycle;
};

// The slice header's long-term part: the SPS's entries chosen by `index_bits`-bit indices, then
// its own with `lsb_bits`-bit LSBs.
inline void write_long_terms(BitWriter& w, unsigned index_bits, unsigned lsb_bits,
                             const std::vector<SliceLongTerm>& from_sps,
                             const std::vector<SliceLongTerm>& own) {
  w.ue(from_sps.size());
  w.ue(own.size());
  for (size_t i = 0; i < from_sps.size() + own.size(); ++i) {
    const bool sps = i < from_sps.size();
    const SliceLongTerm& e = sps ? from_sps[i] : own[i - from_sps.size()];
    w.put(e.value, sps ? index_bits : lsb_bits);
    if (!sps)
      w.flag(e.used);
    w.flag(e.msb_cycle.has_value());
    if (e.msb_cycle)
      w.ue(*e.msb_cycle);
  }
}

struct SpsFields {
  unsigned sub_layers_minus1 = 0;
  unsigned id = 0;
  unsigned chroma_format = 1;
  unsigned width = 64, height = 64;
  std::optional<std::array<unsigned, 4>> window; // left, right, top, bottom
  unsigned luma_depth_minus8 = 0, chroma_depth_minus8 = 0;
  unsigned poc_lsb_minus4 = 4;
  unsigned buffering_minus1 = 1;
  unsigned min_cb_minus3 = 0, diff_cb = 3, min_tb_minus2 = 0, diff_tb = 3;
  unsigned depth_inter = 1, depth_intra = 1;
  bool scaling_lists = false;
  bool amp = true, sao = true;
  bool pcm = false;
  // The reference sets: count, then each set (default: one set {-1}).
  std::function<void(BitWriter&)> sets = [](BitWriter& w) {
    w.ue(1);
    write_explicit_set(w, {{-1}}, {}, true);
  };
  std::optional<std::vector<std::pair<unsigned, bool>>> long_term;
  bool temporal_mvp = true, strong_intra = false;
  bool vui = false;
  bool full_range = false;
  std::optional<unsigned> matrix; // colour description's matrix_coeffs
  bool cut = false;               // stop right after chroma_format_idc

  std::vector<uint8_t> nal() const {
    BitWriter w;
    w.put(0, 4);
    w.put(sub_layers_minus1, 3);
    w.put(1, 1);
    w.put(0, 96);
    for (unsigned i = 0; i < sub_layers_minus1; ++i)
      w.put(0, 2); // no sub-layer profile or level
    if (sub_layers_minus1 > 0)
      w.put(0, 2 * (8 - sub_layers_minus1));
    w.ue(id);
    w.ue(chroma_format);
    if (cut)
      return w.nal(33, false);
    w.ue(width);
    w.ue(height);
    w.flag(window.has_value());
    if (window)
      for (unsigned v : *window)
        w.ue(v);
    w.ue(luma_depth_minus8);
    w.ue(chroma_depth_minus8);
    w.ue(poc_lsb_minus4);
    w.flag(true);
    for (unsigned i = 0; i <= sub_layers_minus1; ++i) {
      w.ue(buffering_minus1);
      w.ue(0);
      w.ue(0);
    }
    for (unsigned v : {min_cb_minus3, diff_cb, min_tb_minus2, diff_tb, depth_inter, depth_intra})
      w.ue(v);
    w.flag(scaling_lists);
    w.flag(amp);
    w.flag(sao);
    w.flag(pcm);
    if (pcm) {
      w.put(7, 4);
      w.put(7, 4);
      w.ue(0);
      w.ue(1);
      w.flag(true);
    }
    sets(w);
    w.flag(long_term.has_value());
    if (long_term) {
      w.ue(long_term->size());
      for (auto [lsb, used] : *long_term) {
        w.put(lsb, poc_lsb_minus4 + 4);
        w.flag(used);
      }
    }
    w.flag(temporal_mvp);
    w.flag(strong_intra);
    w.flag(vui);
    if (vui) {
      w.flag(false); // aspect ratio
      w.flag(false); // overscan
      w.flag(true);  // video signal type
      w.put(5, 3);
      w.flag(full_range);
      w.flag(matrix.has_value());
      if (matrix) {
        w.put(1, 8);
        w.put(1, 8);
        w.put(*matrix, 8);
      }
      w.put(0, 4); // the rest of the VUI, not read
    }
    return w.nal(33);
  }
};

struct PpsFields {
  unsigned id = 0, sps_id = 0;
  bool output_flag = false;
  unsigned extra_bits = 0;
  int init_qp = 0;
  std::optional<unsigned> qp_delta_depth;
  int cb = 0, cr = 0;
  bool tiles = false, uniform = true;
  unsigned columns_minus1 = 0, rows_minus1 = 0;
  std::vector<unsigned> widths, heights; // explicit tile sizes, minus 1
  bool wpp = false;
  bool deblocking = false;
  int beta = 0, tc = 0;
  bool scaling_lists = false;
  unsigned merge_level_minus2 = 0;

  std::vector<uint8_t> nal() const {
    BitWriter w;
    w.ue(id);
    w.ue(sps_id);
    w.flag(false);
    w.flag(output_flag);
    w.put(extra_bits, 3);
    w.flag(true);
    w.flag(false);
    w.ue(0);
    w.ue(0);
    w.se(init_qp);
    w.flag(false);
    w.flag(false);
    w.flag(qp_delta_depth.has_value());
    if (qp_delta_depth)
      w.ue(*qp_delta_depth);
    w.se(cb);
    w.se(cr);
    w.flag(false);
    w.flag(false);
    w.flag(false);
    w.flag(false);
    w.flag(tiles);
    w.flag(wpp);
    if (tiles) {
      w.ue(columns_minus1);
      w.ue(rows_minus1);
      w.flag(uniform);
      if (!uniform) {
        for (unsigned v : widths)
          w.ue(v);
        for (unsigned v : heights)
          w.ue(v);
      }
      w.flag(true);
    }
    w.flag(true);
    w.flag(deblocking);
    if (deblocking) {
      w.flag(false);
      w.flag(false);
      w.se(beta);
      w.se(tc);
    }
    w.flag(scaling_lists);
    w.flag(false);
    w.ue(merge_level_minus2);
    w.flag(false);
    return w.nal(34);
  }
};

struct SliceFields {
  uint8_t type = 1; // TRAIL_R
  bool first = true;
  unsigned pps_id = 0;
  unsigned extra_bits = 0;  // as the PPS says
  bool output_flag = false; // written when the PPS has output flags
  unsigned slice_type = 1;
  unsigned poc_lsb = 1;
  unsigned poc_bits = 8;
  std::optional<unsigned> sps_set; // take this SPS set (with `set_bits` bits); else own set
  unsigned set_bits = 0;
  std::function<void(BitWriter&)> own_set = [](BitWriter& w) {
    write_explicit_set(w, {{-1}}, {}, false);
  };
  std::function<void(BitWriter&)> long_term; // written when set
  size_t tail = 1;                           // bytes of slice data after the header

  std::vector<uint8_t> nal() const {
    BitWriter w;
    w.flag(first);
    if (type >= 16 && type <= 23)
      w.flag(false);
    w.ue(pps_id);
    w.put(0, extra_bits);
    w.ue(slice_type);
    if (output_flag)
      w.flag(true);
    if (type != 19 && type != 20) {
      w.put(poc_lsb, poc_bits);
      w.flag(sps_set.has_value());
      if (sps_set)
        w.put(*sps_set, set_bits);
      else
        own_set(w);
      if (long_term)
        long_term(w);
    }
    for (size_t i = 0; i < tail; ++i)
      w.put(0x5A, 8); // the rest of the header and slice data, never read
    return w.nal(type);
  }
};

// Annex B: each unit behind a four-byte start code.
inline std::vector<uint8_t> annex_b(std::initializer_list<std::vector<uint8_t>> units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

} // namespace tarvi_test
