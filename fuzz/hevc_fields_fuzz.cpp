// A picture whose parameter sets are written field by field from the input, through the
// parameter parsing. The fuzzer picks the fields as numbers (block sizes, picture size, tiles,
// reference sets), so every layout lies as near as any other: changed bytes of a coded stream
// seldom make another valid one. What the parsing accepts must be what H.265 allows.
#include "fuzz/hevc_picture_checks.h"
#include "tests/screen/hevc_writer.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace tarvi_screen::hevc;
using tarvi_test::PpsFields;
using tarvi_test::SliceFields;
using tarvi_test::SpsFields;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  SpsFields sps;
  // Sizes are picked as whole blocks of 8 and a rest, so that sizes of whole coding blocks
  // are as easy to reach as the others.
  sps.width = 8 * in.ConsumeIntegralInRange(0u, 1030u) + in.ConsumeIntegralInRange(0u, 7u);
  sps.height = 8 * in.ConsumeIntegralInRange(0u, 1030u) + in.ConsumeIntegralInRange(0u, 7u);
  // One past each bound that the reading itself enforces.
  sps.min_cb_minus3 = in.ConsumeIntegralInRange(0u, 4u);
  sps.diff_cb = in.ConsumeIntegralInRange(0u, 4u);
  sps.min_tb_minus2 = in.ConsumeIntegralInRange(0u, 4u);
  sps.diff_tb = in.ConsumeIntegralInRange(0u, 4u);
  sps.depth_inter = in.ConsumeIntegralInRange(0u, 5u);
  sps.depth_intra = in.ConsumeIntegralInRange(0u, 5u);
  sps.poc_lsb_minus4 = in.ConsumeIntegralInRange(0u, 13u);
  sps.buffering_minus1 = in.ConsumeIntegralInRange(0u, 16u);
  if (in.ConsumeBool())
    sps.window = std::array<unsigned, 4>{0, in.ConsumeIntegralInRange(0u, 600u), 0,
                                         in.ConsumeIntegralInRange(0u, 600u)};
  sps.amp = in.ConsumeBool();
  sps.sao = in.ConsumeBool();
  sps.pcm = in.ConsumeBool();
  sps.temporal_mvp = in.ConsumeBool();
  const unsigned sets = in.ConsumeIntegralInRange(0u, 3u);
  sps.sets = [sets](tarvi_test::BitWriter& w) {
    w.ue(sets);
    for (unsigned k = 0; k < sets; ++k)
      tarvi_test::write_explicit_set(w, {{-int(k) - 1}}, {}, k == 0);
  };

  PpsFields pps;
  pps.tiles = in.ConsumeBool();
  pps.columns_minus1 = in.ConsumeIntegralInRange(0u, 20u);
  pps.rows_minus1 = in.ConsumeIntegralInRange(0u, 20u);
  pps.wpp = in.ConsumeBool();

  SliceFields slice;
  slice.type = in.ConsumeBool() ? 19 : 1;
  slice.poc_bits = sps.poc_lsb_minus4 + 4;
  slice.poc_lsb = in.ConsumeIntegralInRange(0u, (1u << slice.poc_bits) - 1);

  SequenceTable sps_table;
  PictureTable pps_table;
  RawParameterSets raw;
  const auto unit = tarvi_test::annex_b({sps.nal(), pps.nal(), slice.nal()});
  auto picture = read_picture(unit, sps_table, pps_table, &raw);
  if (picture)
    check_accepted_picture(*picture, raw);
  return 0;
}
