// The HEVC parameter parsing on headers written bit by bit: what is stored, and every refusal
// with the context it reaches the decoder's caller with.
#include "screen/src/hevc/access_unit.h"
#include "screen/src/hevc/bit_reader.h"
#include "screen/src/hevc/nal_units.h"
#include "tests/screen/hevc_writer.h"

#include <gtest/gtest.h>

namespace tarvi_screen::hevc {
namespace {

using tarvi_test::annex_b;
using tarvi_test::BitWriter;
using tarvi_test::PpsFields;
using tarvi_test::Predicted;
using tarvi_test::SliceFields;
using tarvi_test::SliceLongTerm;
using tarvi_test::SpsFields;
using tarvi_test::write_explicit_set;
using tarvi_test::write_long_terms;
using tarvi_test::write_predicted_set;

// The tables outlive a single read, so parameter sets stored by one call serve the next. The
// headers that read returns point into sps, so a Tables has to live as long as the headers are
// used.
struct Tables {
  SequenceTable sps;
  PictureTable pps;
  tarvi::Result<PictureHeaders> read(const std::vector<uint8_t>& bytes) {
    return read_picture(bytes, sps, pps);
  }
};

// The order matters: units are read from front to back, and a slice can only be resolved once the
// PPS it names, and the SPS which that one names, are stored.
std::vector<uint8_t> picture(const SpsFields& sps, const PpsFields& pps, const SliceFields& slice) {
  return annex_b({sps.nal(), pps.nal(), slice.nal()});
}

// Fresh tables for every call, so no case is helped by the sets of another. Success becomes the
// text "accepted", which lets one comparison cover refusals and accepted streams alike.
std::string error_of(const std::vector<uint8_t>& bytes) {
  Tables t;
  auto r = t.read(bytes);
  return r ? "accepted" : r.error().text();
}

// Sixteen short-term entries, only the first `used` of them used.
SliceFields with_own_negatives(unsigned count, unsigned used) {
  SliceFields s;
  // The counts are captured by copy, because the lambda runs later, when the slice is written, and
  // the parameters are gone by then.
  s.own_set = [=](BitWriter& w) {
    std::vector<tarvi_test::Delta> list;
    // Entry i lies i + 1 pictures back. With count 10 and used 9, entries -1 to -9 are used and
    // -10 is only kept.
    for (unsigned i = 0; i < count; ++i)
      list.push_back({-int32_t(i) - 1, i < used});
    // The last argument is true just for set 0 of an SPS, whose syntax has no prediction flag. A
    // slice's own set comes after the sets of the SPS, hence false.
    write_explicit_set(w, list, {}, false);
  };
  return s;
}

TEST(HevcParse, RefusesWhatItCannotDecodeWithItsText) {
  SpsFields sps;
  PpsFields pps;
  SliceFields slice;
  // Each helper copies the accepted base headers and changes one of the three, so a refusal can
  // only come from that change.
  auto with_sps = [&](auto change) {
    SpsFields s = sps;
    change(s);
    return picture(s, pps, slice);
  };
  auto with_pps = [&](auto change) {
    PpsFields p = pps;
    change(p);
    return picture(sps, p, slice);
  };
  auto with_slice = [&](auto change) {
    SliceFields s = slice;
    change(s);
    return picture(sps, pps, s);
  };
  // Forty zero bits sent as a PPS: its first number would have at least 32 leading zeros, and 31
  // is the most that a 32-bit Exp-Golomb number can have.
  BitWriter zeros;
  zeros.put(0, 40);
  // Three entries need a two-bit index, which leaves the value 3 free to point past them.
  SpsFields long_term_sps = sps;
  long_term_sps.long_term = {{{3, true}, {5, false}, {7, true}}};

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  // A prefix tells which header was refused, and a number in brackets is the raw code that was
  // read, not its meaning: init_qp 27 is signed code 2 × 27 - 1 = 53, one above the limit of 52.
  // The accepted cases sit right at a limit, to show that it's inclusive.
  std::vector<Case> cases = {
      {"no start code", {9, 9, 9, 9, 9}, "there's no picture"},
      {"parameter sets only", annex_b({sps.nal(), pps.nal()}), "there's no picture"},
      {"a VPS and SEI only", annex_b({{64, 1, 12, 1}, {78, 1, 5, 4}}), "there's no picture"},
      {"4:4:4 before the size", annex_b({SpsFields{.chroma_format = 3, .cut = true}.nal()}),
       "the sequence's parameters: it isn't 4:2:0"},
      {"cut after the format", annex_b({SpsFields{.cut = true}.nal()}),
       "the sequence's parameters: it's cut off"},
      {"32 leading zeros", annex_b({zeros.nal(34)}),
       "the picture's parameters: a number is too large"},
      {"width above 8192", with_sps([](auto& s) { s.width = 8200; }),
       "the sequence's parameters: a number is too large (8200)"},
      {"cropped on the left", with_sps([](auto& s) {
         // The window's entries are left, right, top and bottom, counted in steps of two luma
         // samples because of 4:2:0. One step on the left is already refused.
         s.window = {{1, 0, 0, 0}};
       }),
       "the sequence's parameters: it's cut off on the left or the top"},
      {"cropped at the top", with_sps([](auto& s) {
         s.window = {{0, 0, 2, 0}};
       }),
       "the sequence's parameters: it's cut off on the left or the top"},
      {"cropped to nothing", with_sps([](auto& s) {
         // 960 steps of two samples are all 1920 columns.
         s.width = 1920, s.window = {{0, 960, 0, 0}};
       }),
       "the sequence's parameters: nothing is left of it"},
      {"eight wide", with_sps([](auto& s) { s.width = 8; }),
       "the sequence's parameters: it's too small"},
      {"ten bits", with_sps([](auto& s) { s.chroma_depth_minus8 = 2; }),
       "the sequence's parameters: it has more than 8 bits"},
      {"width not a multiple of 8", with_sps([](auto& s) { s.width = 1366; }),
       "the sequence's parameters: odd size"},
      {"width not a multiple of 16", with_sps([](auto& s) { s.width = 72, s.min_cb_minus3 = 1; }),
       "the sequence's parameters: odd size"},
      {"CTB of 8", with_sps([](auto& s) { s.diff_cb = 0; }),
       "the sequence's parameters: its block sizes don't fit together"},
      {"transform block as large as the coding block",
       with_sps([](auto& s) { s.min_tb_minus2 = 1; }),
       "the sequence's parameters: its block sizes don't fit together"},
      {"transform block of 64",
       with_sps([](auto& s) { s.min_cb_minus3 = 1, s.diff_cb = 2, s.min_tb_minus2 = 1; }),
       "the sequence's parameters: its block sizes don't fit together"},
      {"transform tree deeper than the CTB",
       with_sps([](auto& s) { s.diff_cb = 1, s.diff_tb = 2, s.depth_intra = 3; }),
       "the sequence's parameters: its block sizes don't fit together"},
      {"eight sub-layers", with_sps([](auto& s) { s.sub_layers_minus1 = 7; }),
       "the sequence's parameters: it has too many sub-layers"},
      {"SPS scaling lists", with_sps([](auto& s) { s.scaling_lists = true; }),
       "the sequence's parameters: it has scaling lists"},
      {"predicted SPS set of 17", with_sps([](auto& s) {
         s.sets = [](BitWriter& w) {
           // The number of sets that follow. A set predicted from one with 16 entries carries 17
           // flags: one for each entry and one more for the picture that the earlier set belonged
           // to.
           w.ue(2);
           std::vector<tarvi_test::Delta> sixteen;
           for (int i = 1; i <= 16; ++i)
             sixteen.push_back({-i});
           write_explicit_set(w, sixteen, {}, true);
           // Predicted from set 0 by +1, every entry used.
           write_predicted_set(w, std::nullopt, 1, std::vector<Predicted>(17, Predicted::Used));
         };
       }),
       "the sequence's parameters: too many references"},
      {"PPS scaling lists", with_pps([](auto& p) { p.scaling_lists = true; }),
       "the picture's parameters: it has scaling lists"},
      {"init_qp of 27", with_pps([](auto& p) { p.init_qp = 27; }),
       "the picture's parameters: a number is too large (53)"},
      {"more tile columns than CTBs",
       with_pps([](auto& p) { p.tiles = true, p.columns_minus1 = 1; }),
       "its tiles don't fit the picture"},
      {"qp delta as deep as the coding tree", with_pps([](auto& p) { p.qp_delta_depth = 3; }),
       "accepted"},
      {"merge level of the CTB", with_pps([](auto& p) { p.merge_level_minus2 = 4; }), "accepted"},
      {"first slice does not start", with_slice([](auto& s) { s.first = false; }),
       "the picture has no start"},
      {"absent PPS", with_slice([](auto& s) { s.pps_id = 5; }), "parameters are missing"},
      {"PPS of an absent SPS", with_pps([](auto& p) { p.sps_id = 3; }), "parameters are missing"},
      {"SPS set from an SPS without sets",
       picture(SpsFields{.sets = [](BitWriter& w) { w.ue(0); }}, pps, SliceFields{.sps_set = 0}),
       "it refers to references that aren't there"},
      {"SPS set index past the sets",
       picture(SpsFields{.sets =
                             [](BitWriter& w) {
                               // Three sets have the indices 0 to 2. The slice's index takes two
                               // bits, so it can hold 3, one past the last.
                               w.ue(3);
                               write_explicit_set(w, {{-1}}, {}, true);
                               write_explicit_set(w, {{-2}}, {}, false);
                               write_explicit_set(w, {{-3}}, {}, false);
                             }},
               pps, SliceFields{.sps_set = 3, .set_bits = 2}),
       "there are no such references"},
      {"long-term index past the SPS's",
       picture(long_term_sps, pps,
               SliceFields{.long_term =
                               [](BitWriter& w) {
                                 w.ue(1); // from the SPS
                                 w.ue(0);
                                 // Index 3 in two bits, where the SPS has entries 0 to 2.
                                 w.put(3, 2);
                               }}),
       "there's no such reference"},
      {"17 references",
       picture(long_term_sps, pps,
               [] {
                 // Sixteen short-term entries and one long-term make 17. Only two of the sixteen
                 // are used, so it's the total that counts here and not the number used.
                 SliceFields s = with_own_negatives(16, 2);
                 s.long_term = [](BitWriter& w) { write_long_terms(w, 0, 8, {}, {{200, false}}); };
                 return s;
               }()),
       "too many references"},
      {"16 short-term references", picture(sps, pps, with_own_negatives(16, 2)),
       "too many references"},
      {"15 short-term references", picture(sps, pps, with_own_negatives(15, 8)), "accepted"},
      {"9 used before the picture", picture(sps, pps, with_own_negatives(10, 9)),
       "too many references"},
      {"a second start", annex_b({sps.nal(), pps.nal(), slice.nal(), slice.nal()}),
       "the picture starts twice"},
      {"a later slice with another PPS",
       annex_b({sps.nal(), pps.nal(), PpsFields{.id = 1}.nal(), slice.nal(),
                SliceFields{.first = false, .pps_id = 1}.nal()}),
       "its slices name different parameters"},
  };
  // Mismatches between a PPS and its SPS show only on a small CTB.
  SpsFields small_ctb{.diff_cb = 1, .diff_tb = 2}; // CTB 16, 4 × 4 CTBs
  // rows_minus1 of 4 asks for five rows, and the picture is four CTBs high.
  cases.push_back({"more tile rows than CTBs",
                   picture(small_ctb, PpsFields{.tiles = true, .rows_minus1 = 4}, slice),
                   "its tiles don't fit the picture"});
  // Widths are coded minus 1: {1, 1} are two columns of 2 CTBs, which take all four and leave none
  // for the third.
  cases.push_back(
      {"explicit tile columns past the picture",
       picture(small_ctb,
               PpsFields{.tiles = true, .uniform = false, .columns_minus1 = 2, .widths = {1, 1}},
               slice),
       "its tiles don't fit the picture"});
  // Widths 2 and 1 leave one CTB for the last column, and height 3 leaves one for the last row.
  // The last sizes aren't coded; they're what remains.
  cases.push_back({"explicit tile columns that fit",
                   picture(small_ctb,
                           PpsFields{.tiles = true,
                                     .uniform = false,
                                     .columns_minus1 = 2,
                                     .rows_minus1 = 1,
                                     .widths = {1, 0},
                                     .heights = {2}},
                           slice),
                   "accepted"});
  // From a CTB of 16 to coding blocks of 8 is one split, so a depth of 2 can't be reached.
  cases.push_back({"qp delta deeper than the coding tree",
                   picture(small_ctb, PpsFields{.qp_delta_depth = 2}, slice),
                   "the picture's parameters don't fit the sequence's"});
  // The level is 3 + 2 = 5, blocks of 32, on CTBs of 16.
  cases.push_back({"merge level above the CTB",
                   picture(small_ctb, PpsFields{.merge_level_minus2 = 3}, slice),
                   "the picture's parameters don't fit the sequence's"});
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.bytes), c.error) << c.what;
}

TEST(HevcParse, FailedPictureKeepsTheParameterSetsStoredBeforeIt) {
  Tables t;
  // Same id as the good SPS before it, and refused because 1366 isn't a multiple of 8.
  SpsFields bad{.width = 1366};
  // The read stops at the third unit, so the slice is never reached, but the two sets ahead of it
  // are already stored.
  auto r = t.read(annex_b({SpsFields{}.nal(), PpsFields{}.nal(), bad.nal(), SliceFields{}.nal()}));
  ASSERT_FALSE(r);
  ASSERT_TRUE(t.sps[0]);
  EXPECT_EQ(t.sps[0]->width, 64u); // the failed SPS did not replace it
  EXPECT_TRUE(t.pps[0]);
  EXPECT_TRUE(t.read(annex_b({SliceFields{}.nal()}))); // later pictures use them
}

TEST(HevcParse, StoresTheSequenceFields) {
  // The coded size stays in the SPS fields; what's expected here is the size after cropping.
  struct Case {
    SpsFields sps;
    uint32_t shown_width, shown_height;
    bool full_range, bt709;
  };
  // A window step is two samples: 1088 - 2 × 4 = 1080, 1920 - 2 × 4 = 1912 and 1368 - 2 × 1 =
  // 1366. Of the matrices here only 1 counts as BT.709; 6, and a VUI that leaves the matrix at the
  // writer's default, do not.
  Case cases[] = {
      {{.width = 1920, .height = 1088, .window = {{0, 0, 0, 4}}}, 1920, 1080, false, false},
      {{.width = 1920, .window = {{0, 4, 0, 0}}, .vui = true, .full_range = true, .matrix = 1},
       1912,
       64,
       true,
       true},
      {{.vui = true, .matrix = 6}, 64, 64, false, false},
      {{.width = 1368, .height = 768, .window = {{0, 1, 0, 0}}, .vui = true, .full_range = true},
       1366,
       768,
       true,
       false},
  };
  for (const auto& c : cases) {
    Tables t;
    ASSERT_TRUE(t.read(annex_b({c.sps.nal(), PpsFields{}.nal(), SliceFields{}.nal()})));
    const auto& s = *t.sps[0];
    EXPECT_EQ(s.width, c.sps.width);
    EXPECT_EQ(s.shown_width, c.shown_width);
    EXPECT_EQ(s.shown_height, c.shown_height);
    EXPECT_EQ(s.full_range, c.full_range);
    EXPECT_EQ(s.bt709, c.bt709);
  }
  Tables t;
  // The block sizes have to fit together or the SPS would be refused: coding blocks from 16, and
  // two doublings up make a CTB of 64.
  SpsFields sps{.id = 7,
                .poc_lsb_minus4 = 12,
                .buffering_minus1 = 4,
                .min_cb_minus3 = 1,
                .diff_cb = 2,
                .diff_tb = 2,
                .depth_inter = 2,
                .depth_intra = 0,
                .amp = false,
                .pcm = true,
                .long_term = {{{9, true}}},
                .strong_intra = true};
  // Without a slice the read ends in an error, but the SPS before it is stored all the same, under
  // its own id.
  ASSERT_TRUE(t.read(annex_b({sps.nal(), PpsFields{}.nal()})).error().text() ==
              "there's no picture");
  const auto& s = *t.sps[7];
  // This field holds the full exponent, 4 + 12, while its neighbours keep the coded values with
  // their offsets.
  EXPECT_EQ(s.log2_max_poc_lsb, 16u);
  EXPECT_EQ(s.max_dec_pic_buffering_minus1, 4);
  EXPECT_EQ(s.log2_min_cb_minus3, 1);
  EXPECT_EQ(s.log2_diff_max_min_cb, 2);
  EXPECT_EQ(s.log2_diff_max_min_tb, 2);
  EXPECT_EQ(s.max_th_depth_inter, 2);
  EXPECT_FALSE(s.amp_enabled);
  EXPECT_TRUE(s.sao_enabled);
  EXPECT_TRUE(s.strong_intra_smoothing);
  // An SPS without PCM leaves this empty, so it's checked before it is read through.
  ASSERT_TRUE(s.pcm);
  EXPECT_EQ(s.pcm->sample_bit_depth_luma_minus1, 7);
  EXPECT_EQ(s.pcm->log2_diff_max_min_pcm_cb, 1);
  EXPECT_TRUE(s.pcm->loop_filter_disabled);
  ASSERT_TRUE(s.long_term);
  EXPECT_EQ(*s.long_term, (std::vector<LongTermEntry>{{9, true}}));
  ASSERT_EQ(s.reference_sets.size(), 1u);
  // The set that SpsFields writes by default: the picture just before, used. Other tests here
  // predict from it.
  EXPECT_EQ(s.reference_sets[0].negative, (std::vector<ReferenceDelta>{{-1, true}}));
}

TEST(HevcParse, StoresThePictureFields) {
  Tables t;
  // Many fields sit at the end of their range, such as init_qp at -26 and the chroma offsets at
  // -12 and 12, so a limit that is one too tight shows up here.
  PpsFields pps{.id = 63,
                .output_flag = true,
                .extra_bits = 2,
                .init_qp = -26,
                .qp_delta_depth = 1,
                .cb = -12,
                .cr = 12,
                .tiles = true,
                .uniform = false,
                .columns_minus1 = 1,
                .rows_minus1 = 2,
                .widths = {0},
                .heights = {8191, 5},
                .wpp = true,
                .deblocking = true,
                .beta = -6,
                .tc = 6,
                .merge_level_minus2 = 2};
  // A lone PPS holds no picture, so the read fails even though the PPS itself is good.
  ASSERT_FALSE(t.read(annex_b({pps.nal()})));
  ASSERT_TRUE(t.pps[63]); // stored without its SPS
  const auto& p = *t.pps[63];
  EXPECT_TRUE(p.output_flag_present);
  EXPECT_EQ(p.extra_slice_header_bits, 2);
  EXPECT_EQ(p.init_qp_minus26, -26);
  EXPECT_EQ(p.diff_cu_qp_delta_depth, std::optional<uint8_t>(1));
  EXPECT_EQ(p.cb_qp_offset, -12);
  EXPECT_EQ(p.cr_qp_offset, 12);
  // Sizes are kept as coded, minus 1, and aren't checked against a picture yet. That takes the
  // SPS, so a first row of 8192 CTBs is stored here and would only be refused with a slice.
  EXPECT_EQ(p.tiles, Tiles(ExplicitTiles{{0}, {8191, 5}}));
  // Three rows, though only two heights are listed, since the last row takes what's left.
  EXPECT_EQ(p.tile_rows_minus1, 2);
  EXPECT_TRUE(p.loop_filter_across_tiles);
  EXPECT_TRUE(p.entropy_coding_sync_enabled);
  EXPECT_TRUE(p.loop_filter_across_slices);
  EXPECT_EQ(p.beta_offset_div2, -6);
  EXPECT_EQ(p.tc_offset_div2, 6);
  EXPECT_EQ(p.log2_parallel_merge_level_minus2, 2);
}

TEST(HevcParse, ReadsTheSliceHeaderAfterTheSkippedFields) {
  // Two entries make the slice's index one bit wide, which is the 1 passed to write_long_terms
  // below.
  SpsFields sps{.long_term = {{{3, true}, {77, false}}}};
  // These two put extra fields in every slice header ahead of the POC. The slices below have to be
  // written with the same values, or everything after those fields would be read from the wrong
  // bit.
  PpsFields pps{.output_flag = true, .extra_bits = 3};
  // A CRA picture reads its POC and set like any non-IDR picture; its own set is predicted
  // from the SPS's set {-1}, by deltaRps -2, keeping both entries.
  SliceFields cra{.type = 21, .extra_bits = 3, .output_flag = true, .poc_lsb = 200};
  // The 0 names the nearest set before this one. Only a slice's own set carries that number, so
  // the sets inside an SPS are written with nullopt in its place.
  cra.own_set = [](BitWriter& w) {
    // -1 - 2 = -3, used; 0 - 2 = -2, not used but kept.
    write_predicted_set(w, 0, -2, {Predicted::Used, Predicted::Kept});
  };
  cra.long_term = [](BitWriter& w) {
    // One from the SPS with MSB cycle 2; one of its own, where the sum restarts.
    write_long_terms(w, 1, 8, {{1, true, 2}}, {{250, true, 1}});
  };
  Tables t;
  auto r = t.read(picture(sps, pps, cra));
  ASSERT_TRUE(r) << r.error().text();
  const auto& h = r->header;
  EXPECT_TRUE(h.irap);
  EXPECT_FALSE(h.idr);
  EXPECT_EQ(h.poc_lsb, 200u);
  // Entries are stored nearest first, whatever order the prediction gave them: -3 was computed
  // before -2.
  EXPECT_EQ(h.short_term.negative, (std::vector<ReferenceDelta>{{-2, false}, {-3, true}}));
  EXPECT_TRUE(h.short_term.positive.empty());
  // The number of entries in the set it was predicted from, {-1}, and not in the set that came
  // out, which has two.
  EXPECT_EQ(h.reference_set_deltas, 1);
  // The prediction flag, the set index 0 and the sign take one bit each; the size 2, coded minus
  // 1, takes three. The flags take one bit for the used entry and two for the kept one, nine bits
  // in all.
  EXPECT_EQ(h.short_term_bits, 1 + 1 + 1 + 3 + 3);
  // Values are distances from the current picture: 77 - (200 + 512) = -635 and 250 - (200 + 256) =
  // -206. The first takes its used flag, false, from the SPS entry. Had the MSB cycles gone on
  // adding up, the second would have 3 cycles and not 1.
  EXPECT_EQ(h.long_term, (std::vector<LongTermReference>{
                             {77 - (200 + (2 << 8)), true, false},
                             {250 - (200 + (1 << 8)), true, true},
                         }));
  // The header points at the stored SPS itself and not at a copy.
  EXPECT_EQ(h.sps, &*t.sps[0]);

  SliceFields idr{.type = 19, .extra_bits = 3, .output_flag = true};
  // The slice comes alone and relies on the parameter sets kept from the read above. An IDR header
  // codes neither a POC nor a set, so these must come out zero and empty and not keep the CRA
  // picture's values.
  auto i = t.read(annex_b({idr.nal()}));
  ASSERT_TRUE(i);
  EXPECT_TRUE(i->header.idr);
  EXPECT_EQ(i->header.poc_lsb, 0u);
  EXPECT_EQ(i->header.short_term.size(), 0u);
  EXPECT_TRUE(i->header.long_term.empty());
}

TEST(HevcParse, LongTermMsbCyclesWrapInsteadOfOverflowing) {
  // With a single SPS entry the index takes no bits, hence the 0 passed to write_long_terms. The
  // POC LSB has its greatest width, 16 bits, which shifts the cycles furthest.
  SpsFields sps{.poc_lsb_minus4 = 12, .long_term = {{{1, true}}}};
  SliceFields s{.poc_lsb = 40000, .poc_bits = 16};
  // The sum of the MSB cycles reaches 16 × 65535, shifted by 16 bits.
  s.long_term = [](BitWriter& w) {
    write_long_terms(w, 0, 16, {}, std::vector<SliceLongTerm>(16, {7, false, 65535}));
  };
  // An empty short-term set, so only the long-term references count toward the limit.
  s.own_set = [](BitWriter& w) { write_explicit_set(w, {}, {}, false); };
  Tables t;
  auto r = t.read(picture(sps, PpsFields{}, s));
  // Sixteen long-term references are too many, but only after every value was computed.
  EXPECT_EQ(r ? "accepted" : r.error().text(), "too many references");

  // Two references are few enough to be accepted, so the wrapped value itself can be checked.
  s.long_term = [](BitWriter& w) {
    write_long_terms(w, 0, 16, {}, std::vector<SliceLongTerm>(2, {7, false, 65535}));
  };
  auto two = t.read(picture(sps, PpsFields{}, s));
  ASSERT_TRUE(two);
  // Unsigned on purpose, as it wraps modulo 2^32. The cycles add up to 131070, and shifted by 16
  // that leaves 0xFFFE0000; with 40000 added and taken from 7 the result is 91079.
  uint32_t second = 7u - (40000u + (2u * 65535u << 16));
  EXPECT_EQ(two->header.long_term[1].value, int32_t(second));
}

TEST(HevcParse, PredictedSetsDropTheEntriesTheyMoveToZeroAndSortTheRest) {
  SpsFields sps;
  sps.sets = [](BitWriter& w) {
    w.ue(2);
    write_explicit_set(w, {{-1}, {-3}}, {{2}}, true);
    // Set 1 predicted from set 0 by +1, every entry used: -1 -> 0 (dropped), -3 -> -2, 2 -> 3,
    // 0 -> 1.
    write_predicted_set(w, std::nullopt, 1, std::vector<Predicted>(4, Predicted::Used));
  };
  Tables t;
  // Two sets need a one-bit index, so the slice is written with set_bits of 1.
  ASSERT_TRUE(t.read(
      annex_b({sps.nal(), PpsFields{}.nal(), SliceFields{.sps_set = 1, .set_bits = 1}.nal()})));
  const auto& set = t.sps[0]->reference_sets[1];
  EXPECT_EQ(set.negative, (std::vector<ReferenceDelta>{{-2, true}}));
  // In coded order 3 comes before 1, because the flag for the picture itself is last. The stored
  // list is sorted by distance.
  EXPECT_EQ(set.positive, (std::vector<ReferenceDelta>{{1, true}, {3, true}}));
}

TEST(HevcNalUnits, SplitsAtStartCodesAndDropsTrailingZeros) {
  // The 0xAA before the first start code belongs to no unit. Codes of three and four bytes both
  // occur, and the zeros before a code don't count as part of the unit ahead of it.
  std::vector<uint8_t> bytes = {0xAA, 0, 0,    1, 2, 1, 7, 0, 0, 0, 1, 4, 5, 0,
                                0,    1, 0x40, 1, 3, 0, 0, 1, 9, 0, 0, 1, 9, 9};
  size_t position = 0;
  std::vector<std::vector<uint8_t>> units;
  // position carries the scan from one call to the next, so it starts at 0 and is set back before
  // another buffer is read.
  while (auto u = next_nal_unit(bytes, position))
    units.emplace_back(u->begin(), u->end());
  // The two-byte unit is passed over; the one-byte and two-byte units at the end too.
  EXPECT_EQ(units, (std::vector<std::vector<uint8_t>>{{2, 1, 7}, {0x40, 1, 3}}));
  // Two zeros followed by 2, and a 1 after a single zero: neither is a start code.
  std::vector<uint8_t> none = {0, 0, 2, 0, 1, 0};
  position = 0;
  EXPECT_FALSE(next_nal_unit(none, position));
}

// Units long enough for the scan's sixteen-byte steps, with start codes and zero pairs that
// are not start codes at every place within a step and across its end.
TEST(HevcNalUnits, FindsStartCodesAtEveryPlaceOfLongUnits) {
  // 48 shifts are three full steps of sixteen, so the first start code falls on every offset
  // within a step, three times over.
  for (size_t shift = 0; shift < 48; ++shift) {
    // The second unit grows from 3 bytes, the shortest that is returned, to 50, so the end of the
    // buffer moves against the steps too.
    std::vector<uint8_t> a(40, 0x5A), b(3 + shift, 0xA5);
    // The condition leaves the last byte of a at 0x5A. A zero there would be dropped as a trailing
    // zero, and the unit would no longer equal a.
    for (size_t k = shift % 7; k + 3 < a.size(); k += 9) // escaped zeros, 00 00 02
      a[k] = a[k + 1] = 0, a[k + 2] = k % 2 ? 3 : 2;
    b.back() = 0x77;
    std::vector<uint8_t> bytes(shift, 0xAA);
    // The byte right before the code stays 0xAA, so this pair of zeros can't join the code's own.
    if (shift > 3)
      bytes[shift - 3] = bytes[shift - 2] = 0; // 00 00 AA before the first code
    for (uint8_t x : {0, 0, 1})
      bytes.push_back(x);
    bytes.insert(bytes.end(), a.begin(), a.end());
    // A four-byte code after a: its first zero must not end up as the last byte of the unit.
    for (uint8_t x : {0, 0, 0, 1})
      bytes.push_back(x);
    bytes.insert(bytes.end(), b.begin(), b.end());
    size_t position = 0;
    std::vector<std::vector<uint8_t>> units;
    while (auto u = next_nal_unit(bytes, position))
      units.emplace_back(u->begin(), u->end());
    EXPECT_EQ(units, (std::vector<std::vector<uint8_t>>{a, b})) << "shift " << shift;
  }
}

TEST(HevcBitReader, RemovesEmulationPreventionAndReadsExpGolomb) {
  // The first two bytes are the unit's header and aren't part of the payload. The first 03 follows
  // two zeros and is removed, the second follows only one and stays, and the last is removed
  // although nothing comes after it.
  std::vector<uint8_t> unit = {0x40, 1, 0, 0, 3, 1, 0, 3, 0, 0, 3};
  BitReader r(unit);
  EXPECT_EQ(r.bytes(), (std::vector<uint8_t>{0, 0, 1, 0, 3, 0, 0}));
  BitReader limited(unit, 3);
  EXPECT_EQ(limited.bytes(), (std::vector<uint8_t>{0, 0})); // the 03 counts to the limit

  BitWriter w;
  // 31 zeros, a one and 31 ones: 2^31 - 1 + 2^31 - 1 = 2^32 - 2.
  w.put(0, 31);
  w.put(1, 1);
  w.put(0x7FFFFFFF, 31); // 2^32 - 2, the largest that fits
  // One leading zero more than the largest number has, so it's refused whatever bits follow.
  w.put(0, 32);
  w.put(1, 1);
  BitReader big(w.nal(1, false));
  EXPECT_EQ(big.read_ue(ANY_NUMBER), 4294967294u);
  EXPECT_EQ(big.read_ue(ANY_NUMBER).error().text(), "a number is too large");

  BitWriter s;
  // Signed codes alternate: 1, 2, 3 are 1, -1, 2, and 52 is -26. The limit given to read_se
  // applies to the code and not to the value, so 52 allows -26 to 26 and 53, which would be 27, is
  // refused.
  for (int code : {1, 2, 3, 52, 53})
    s.ue(code);
  BitReader signed_reader(s.nal(1, false));
  EXPECT_EQ(signed_reader.read_se(52), 1);
  EXPECT_EQ(signed_reader.read_se(52), -1);
  EXPECT_EQ(signed_reader.read_se(52), 2);
  EXPECT_EQ(signed_reader.read_se(52), -26);
  EXPECT_EQ(signed_reader.read_se(52).error().text(), "a number is too large (53)");

  // After the header a single byte is left, 11110000, so skipping 6 bits leaves exactly two zeros.
  std::vector<uint8_t> two = {0x40, 1, 0xF0};
  BitReader cut(two);
  EXPECT_EQ(cut.read_bits(0), 0u);
  cut.skip(6);
  EXPECT_EQ(cut.read_bits(2), 0u);
  EXPECT_EQ(cut.read_flag().error().text(), "it's cut off");
  // Skipping past the end reports nothing by itself. The next read does, even one of no bits,
  // which succeeded above while the position was still inside.
  cut.skip(100);
  EXPECT_EQ(cut.read_bits(0).error().text(), "it's cut off");
}

} // namespace
} // namespace tarvi_screen::hevc
