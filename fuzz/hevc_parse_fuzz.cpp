// Access units through the parameter parsing, with tables kept from one unit to the next: no
// input may crash it, and what it accepts must hold together.
#include "fuzz/fuzz_input.h"
#include "fuzz/hevc_chunks.h"
#include "screen/src/hevc/access_unit.h"

using namespace tarvi_screen::hevc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SequenceTable sps;
  PictureTable pps;
  RawParameterSets raw;
  std::span<const uint8_t> input(data, size);
  while (!input.empty()) {
    auto picture = read_picture(next_hevc_chunk(input), sps, pps, &raw);
    if (!picture)
      continue;
    const SliceHeader& h = picture->header;
    FUZZ_CHECK(h.sps && h.pps && !picture->units.vcl_units.empty());
    FUZZ_CHECK(h.sps->width >= 16 && h.sps->width <= 8192 && h.sps->shown_width <= h.sps->width);
    FUZZ_CHECK(h.sps->width % (8u << h.sps->log2_min_cb_minus3) == 0);
    FUZZ_CHECK(h.sps->ctb_log2() >= 4 && h.sps->ctb_log2() <= 6);
    FUZZ_CHECK(h.short_term.size() + h.long_term.size() <= 15);
    FUZZ_CHECK(!h.idr || (h.poc_lsb == 0 && h.short_term.size() == 0));
    FUZZ_CHECK(h.poc_lsb < (uint64_t{1} << h.sps->log2_max_poc_lsb));
    FUZZ_CHECK(h.pps->tile_columns_minus1 < h.sps->width_in_ctbs());
    FUZZ_CHECK(!raw.sps[h.pps->sps_id].empty() && !raw.pps[h.pps_id].empty());
  }
  return 0;
}
