#pragma once
// What must hold of every picture the HEVC parameter parsing accepts, for the HEVC targets.
#include "fuzz/fuzz_input.h"
#include "screen/src/hevc/access_unit.h"

inline void check_accepted_picture(const tarvi_screen::hevc::PictureHeaders& picture,
                                   const tarvi_screen::hevc::RawParameterSets& raw) {
  const tarvi_screen::hevc::SliceHeader& h = picture.header;
  FUZZ_CHECK(h.sps && h.pps && !picture.units.vcl_units.empty());
  const auto& s = *h.sps;
  FUZZ_CHECK(s.width >= 16 && s.width <= 8192 && s.shown_width <= s.width);
  FUZZ_CHECK(s.width % (8u << s.log2_min_cb_minus3) == 0);
  FUZZ_CHECK(s.height % (8u << s.log2_min_cb_minus3) == 0);
  // Block sizes as H.265 allows them: CTBs of 16 to 64, transform blocks of 4 to 32 below the
  // coding block and not above the CTB, transform trees no deeper than the CTB leaves room for.
  const unsigned ctb = s.ctb_log2(), min_cb = s.log2_min_cb_minus3 + 3u;
  const unsigned min_tb = s.log2_min_tb_minus2 + 2u;
  const unsigned max_tb = min_tb + s.log2_diff_max_min_tb;
  FUZZ_CHECK(ctb >= 4 && ctb <= 6);
  FUZZ_CHECK(min_tb < min_cb && max_tb <= 5 && max_tb <= ctb);
  FUZZ_CHECK(s.max_th_depth_inter <= ctb - min_tb && s.max_th_depth_intra <= ctb - min_tb);
  FUZZ_CHECK(h.short_term.size() + h.long_term.size() <= 15);
  FUZZ_CHECK(!h.idr || (h.poc_lsb == 0 && h.short_term.size() == 0));
  FUZZ_CHECK(h.poc_lsb < (uint64_t{1} << s.log2_max_poc_lsb));
  FUZZ_CHECK(h.pps->tile_columns_minus1 < s.width_in_ctbs());
  FUZZ_CHECK(!raw.sps[h.pps->sps_id].empty() && !raw.pps[h.pps_id].empty());
}
