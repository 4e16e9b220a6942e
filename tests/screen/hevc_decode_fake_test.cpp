// The decoding steps around the video decoder, on a scripted fake: every failure and its text,
// the call sequence, the buffers as the decoder receives them, reference marking and slots.
#include "screen/src/decoder/hevc_decoder.h"
#include "screen/src/decoder/picture_order.h"
#include "tests/screen/hevc_writer.h"
#include "tests/support/fake_video.h"

#include <climits>
#include <gtest/gtest.h>

namespace tarvi_screen::decoder {
namespace {

using tarvi::decoder::BufferType;
using tarvi::decoder::call_error;
using tarvi::decoder::FakeVideo;
using tarvi_test::annex_b;
using tarvi_test::BitWriter;
using tarvi_test::PpsFields;
using tarvi_test::Predicted;
using tarvi_test::SliceFields;
using tarvi_test::SpsFields;
using tarvi_test::write_explicit_set;
using tarvi_test::write_long_terms;
using tarvi_test::write_predicted_set;

gpu::Gpu open_test_gpu() {
  auto gpu = gpu::open_gpu(nullptr);
  EXPECT_TRUE(gpu);
  return *gpu;
}

// A complete starting point: both parameter sets and one slice of NAL type 19, an IDR picture.
// Tests change the sets to force a new decoder or other parameters.
std::vector<uint8_t> idr(const SpsFields& sps = {}, const PpsFields& pps = {}) {
  return annex_b({sps.nal(), pps.nal(), SliceFields{.type = 19}.nal()});
}

// A trailing picture with its own explicit set.
std::vector<uint8_t> trailing(unsigned poc_lsb, std::vector<tarvi_test::Delta> negative = {{-1}},
                              std::vector<tarvi_test::Delta> positive = {}) {
  // The deltas count from this picture: poc_lsb 3 with {-1} and {-3, false} is predicted from
  // picture 2 and keeps picture 0 without using it.
  SliceFields s{.poc_lsb = poc_lsb};
  s.own_set = [=](BitWriter& w) { write_explicit_set(w, negative, positive, false); };
  return annex_b({s.nal()});
}

// One decoder on one scripted fake. The decoder goes on working with video, so video is declared
// first and destroyed last.
struct Fixture {
  FakeVideo video;
  std::optional<HevcDecoder> decoder;

  tarvi::Result<DecodedPicture> decode(const std::vector<uint8_t>& bytes) {
    // Opened on the first picture, not in the constructor, so that a test can set the script
    // beforehand and an opening error comes back like a decoding error. After a failed opening the
    // next call tries again.
    if (!decoder) {
      auto opened = HevcDecoder::open(open_test_gpu(), video);
      if (!opened)
        return std::unexpected(opened.error());
      decoder.emplace(std::move(*opened));
    }
    return decode_hevc(*decoder, bytes);
  }
  // Success is turned into the text "decoded", so a table can hold successes and failures in one
  // column.
  std::string error_of(const std::vector<uint8_t>& bytes) {
    auto r = decode(bytes);
    return r ? "decoded" : r.error().text();
  }
  // Unpacks what the fake last received, so a picture's parameters must have been recorded before;
  // first() needs all the bytes to be there.
  PicParamsHevc parameters() const {
    return PicParamsHevc::unpack(
        std::span(video.record.picture_parameters).first<PICTURE_PARAMETERS_BYTES>());
  }
  // Lists the held pictures in slot order, not in picture order: {4, 3} means that 4 lies in a
  // lower slot than 3.
  std::vector<int32_t> held_pocs() const {
    std::vector<int32_t> pocs;
    for (const auto& s : decoder->opened()->slots)
      if (s.state == 1)
        pocs.push_back(s.poc);
    return pocs;
  }
};

TEST(HevcDecodeFake, EveryFailureHasItsText) {
  // The error of a failing call: its text followed by its code in eight hex digits, as the next
  // line spells out.
  auto failed = call_error(0x80004005, "it failed");
  const std::string cause = "it failed (0x80004005)";
  struct Case {
    const char* what;
    std::function<void(tarvi::decoder::FakeScript&)> script;
    std::string error;
    // Most cases can use a plain IDR picture; a case gives its own when the failure depends on
    // what the picture holds.
    std::vector<uint8_t> picture = idr();
  };
  // Several cases stand on both sides of a limit: 200 busy answers are waited out and the 201st is
  // an error, and 232 bytes take the parameters where 231 don't. Slice control of 19 bytes is one
  // short of two entries of 10 bytes. When submitting and ending both fail, the error from ending
  // is the one reported.
  std::vector<Case> cases = {
      {"no video device", [](auto& s) { s.no_video_device = true; },
       "the GPU can't do video: no video device (0x80004003)"},
      {"no HEVC", [](auto& s) { s.format_supported = false; }, "the GPU can't decode HEVC"},
      {"the format check fails", [&](auto& s) { s.check_format_error = failed; },
       "the GPU can't decode HEVC"},
      {"no video context", [](auto& s) { s.no_video_context = true; },
       "no video context (0x80004003)"},
      {"not IRAP first", [](auto&) {}, "there's nothing to start from",
       annex_b({SpsFields{}.nal(), PpsFields{}.nal(), SliceFields{}.nal()})},
      {"no configuration count", [&](auto& s) { s.config_count_error = failed; }, cause},
      {"a configuration fails",
       [&](auto& s) {
         // Reading stops at the failing configuration 1; having read configuration 0 already
         // doesn't rescue the opening.
         s.configs = {{0}, {1}}, s.config_fails_at = 1;
       },
       "no configuration (0x80004005)"},
      {"no short slices",
       [](auto& s) {
         // Neither 0 nor 2 will do, so this ends with the same text as an empty list.
         s.configs = {{0}, {2}};
       },
       "the GPU can't decode such pictures"},
      {"no configurations", [](auto& s) { s.configs = {}; }, "the GPU can't decode such pictures"},
      {"the decoder can't be made", [&](auto& s) { s.create_decoder_error = failed; },
       "opening the decoder: " + cause},
      {"a view fails", [](auto& s) { s.view_fails_at = 2; }, "no view (0x80004005)"},
      {"a view is not given", [](auto& s) { s.view_missing_at = 1; }, "the decoder has no output"},
      {"begin fails", [&](auto& s) { s.begin_error = failed; }, "beginning to decode: " + cause},
      {"pending 201 times", [](auto& s) { s.pending_answers = 201; },
       "beginning to decode: the decoder stayed busy (0x8000000A)"},
      {"pending 200 times", [](auto& s) { s.pending_answers = 200; }, "decoded"},
      {"no parameter buffer", [&](auto& s) { s.get_errors[0] = failed; },
       "the decoder takes nothing: " + cause},
      {"no bitstream buffer", [&](auto& s) { s.get_errors[1] = failed; },
       "the decoder takes nothing: " + cause},
      {"no slice buffer", [&](auto& s) { s.get_errors[2] = failed; },
       "the decoder takes nothing: " + cause},
      {"231 bytes of parameters", [](auto& s) { s.buffer_bytes[0] = 231; },
       "there's no room for parameters"},
      {"232 bytes of parameters", [](auto& s) { s.buffer_bytes[0] = 232; }, "decoded"},
      {"a small bitstream buffer", [](auto& s) { s.buffer_bytes[1] = 4; },
       "the picture is too large"},
      {"slice control for fewer slices", [](auto& s) { s.buffer_bytes[2] = 19; },
       "there are too many slices",
       annex_b({SpsFields{}.nal(), PpsFields{}.nal(), SliceFields{.type = 19}.nal(),
                SliceFields{.type = 19, .first = false}.nal()})},
      {"releasing fails", [&](auto& s) { s.release_errors[1] = failed; }, cause},
      {"submitting fails", [&](auto& s) { s.submit_error = failed; }, "decoding: " + cause},
      {"ending fails", [&](auto& s) { s.end_error = call_error(1, "end"); }, "end (0x00000001)"},
      {"ending fails after a failure",
       [&](auto& s) { s.submit_error = failed, s.end_error = call_error(1, "end"); },
       "end (0x00000001)"},
  };
  for (auto& c : cases) {
    // A new fixture per case, since an opened decoder would hide the opening failures and an old
    // script would leak into the next case.
    Fixture f;
    c.script(f.video.script);
    EXPECT_EQ(f.error_of(c.picture), c.error) << c.what;
  }
}

// Checks the calls themselves, not the result: a buffer that was got is released even when it
// proves too small, a frame that was begun is ended, and nothing is submitted unless all three
// buffers were filled and released.
TEST(HevcDecodeFake, EndsEveryBegunFrameAndFeedsOnlyWhatWasWritten) {
  struct Case {
    std::function<void(tarvi::decoder::FakeScript&)> script;
    std::vector<std::string> calls;
  };
  // Two busy answers make three begins. If beginning fails outright there is no frame, so no end
  // follows.
  Case cases[] = {
      {[](auto& s) { s.pending_answers = 2; },
       {"create", "begin", "begin", "begin", "get parameters", "release parameters",
        "get bitstream", "release bitstream", "get slices", "release slices", "submit", "end"}},
      {[](auto& s) { s.buffer_bytes[0] = 231; },
       {"create", "begin", "get parameters", "release parameters", "end"}},
      {[](auto& s) { s.buffer_bytes[1] = 4; },
       {"create", "begin", "get parameters", "release parameters", "get bitstream",
        "release bitstream", "end"}},
      {[](auto& s) { s.release_errors[2] = call_error(5, "no"); },
       {"create", "begin", "get parameters", "release parameters", "get bitstream",
        "release bitstream", "get slices", "release slices", "end"}},
      {[](auto& s) { s.begin_error = call_error(5, "no"); }, {"create", "begin"}},
  };
  for (auto& c : cases) {
    Fixture f;
    c.script(f.video.script);
    (void)f.decode(idr());
    EXPECT_EQ(f.video.record.calls, c.calls);
  }
}

TEST(HevcDecodeFake, PadsTheBitstreamIntoTheLastSlice) {
  // Two slices, 150 bytes each with their start codes: 300 bytes, padded to 384.
  auto unit_of = [](SliceFields s, size_t bytes) {
    // Measures the unit without a tail first, then makes the tail fill it up to the wanted size:
    // 147 bytes, which with a start code of 3 bytes make 150.
    s.tail = 0;
    s.tail = bytes - s.nal().size();
    return s.nal();
  };
  auto first = unit_of(SliceFields{.type = 19}, 147);
  auto second = unit_of(SliceFields{.type = 19, .first = false}, 147);
  Fixture f;
  ASSERT_TRUE(f.decode(annex_b({SpsFields{}.nal(), PpsFields{}.nal(), first, second})));
  const auto& r = f.video.record;
  ASSERT_EQ(r.submitted.size(), 3u);
  EXPECT_EQ(r.submitted[0].type, BufferType::PictureParameters);
  EXPECT_EQ(r.submitted[0].data_size, 232u);
  EXPECT_EQ(r.submitted[1].type, BufferType::Bitstream);
  // The size is rounded up to a multiple of 128: 300 becomes 3 * 128 = 384, with 84 bytes of
  // padding.
  EXPECT_EQ(r.submitted[1].data_size, 384u);
  EXPECT_EQ(r.submitted[2].type, BufferType::SliceControl);
  // Two slices at 10 bytes an entry.
  EXPECT_EQ(r.submitted[2].data_size, 20u);
  auto entry = [&](size_t i) {
    return SliceEntry::unpack(std::span(r.slice_control).subspan(10 * i).first<10>());
  };
  EXPECT_EQ(entry(0), (SliceEntry{0, 150, 0}));
  // An entry starts at the slice's start code. The last one also covers the padding, so the
  // entries together reach the end of the data: 150 + 234 = 384.
  EXPECT_EQ(entry(1), (SliceEntry{150, 150 + 84, 0}));
  EXPECT_EQ(std::vector(r.bitstream.begin() + 150, r.bitstream.begin() + 153),
            (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), r.bitstream.begin() + 153));
  // The padding has to be zeros, which HEVC allows after a NAL unit; other bytes would be read as
  // part of the slice.
  EXPECT_TRUE(std::all_of(r.bitstream.begin() + 300, r.bitstream.begin() + 384,
                          [](uint8_t b) { return b == 0; }));
  // The raw parameter sets travel beside the slices.
  EXPECT_EQ(r.parameter_sets,
            (std::vector<std::vector<uint8_t>>{SpsFields{}.nal(), PpsFields{}.nal()}));

  // Padding stops at the end of the buffer.
  Fixture small;
  // 300 bytes fit but 384 don't, so only 20 bytes are added and the size is no multiple of 128.
  small.video.script.buffer_bytes[1] = 320;
  ASSERT_TRUE(small.decode(annex_b({SpsFields{}.nal(), PpsFields{}.nal(), first, second})));
  EXPECT_EQ(small.video.record.submitted[1].data_size, 320u);
}

// Gives nearly every field a value of its own, decodes an IDR picture and two predicted ones, and
// compares the whole structure for the last. A field read from the wrong place, or left out, then
// shows as a difference.
TEST(HevcDecodeFake, FillsThePictureParametersFieldByField) {
  SpsFields sps{.width = 1920,
                .height = 1088,
                .window = {{0, 0, 0, 4}},
                .poc_lsb_minus4 = 4,
                .buffering_minus1 = 3,
                .min_cb_minus3 = 1,
                .diff_cb = 2,
                .min_tb_minus2 = 0,
                .diff_tb = 3,
                .depth_inter = 2,
                .depth_intra = 1,
                .amp = false,
                .pcm = true,
                .long_term = {{{5, true}}},
                .strong_intra = true};
  sps.sets = [](BitWriter& w) {
    // The number of sets, then the sets. The slices below predict theirs from set 1, the one with
    // -2 used and -3 kept.
    w.ue(2);
    write_explicit_set(w, {{-1}}, {}, true);
    write_explicit_set(w, {{-2}, {-3, false}}, {}, false);
  };
  PpsFields pps{.extra_bits = 1,
                .init_qp = -3,
                .qp_delta_depth = 1,
                .cb = -2,
                .cr = 3,
                .tiles = true,
                .uniform = false,
                .columns_minus1 = 2,
                .rows_minus1 = 1,
                .widths = {3, 4},
                .heights = {2},
                .wpp = true,
                .deblocking = true,
                .beta = -2,
                .tc = 1,
                .merge_level_minus2 = 1};
  Fixture f;
  ASSERT_TRUE(
      f.decode(annex_b({sps.nal(), pps.nal(), SliceFields{.type = 19, .extra_bits = 1}.nal()})));
  PicParamsHevc first = f.parameters();
  EXPECT_TRUE(first.IrapPicFlag && first.IdrPicFlag && first.IntraPicFlag);
  EXPECT_EQ(first.CurrPic, (PicEntry{0, false}));
  // The number counts pictures from 1, so 0 never names one here.
  EXPECT_EQ(first.StatusReportFeedbackNumber, 1u);
  EXPECT_EQ(first.RefPicList[0], NO_PICTURE);

  for (unsigned lsb : {1u, 2u}) {
    SliceFields s{.extra_bits = 1, .poc_lsb = lsb};
    s.own_set = [](BitWriter& w) { // predicted from SPS set 1 by +1: -2 -> -1 used, -3 -> -2 kept
      // The third entry stands for the shift itself, +1, which would be a later picture, and is
      // dropped. That leaves -1 used and -2 kept.
      write_predicted_set(w, 0, 1, {Predicted::Used, Predicted::Kept, Predicted::Dropped});
    };
    // None from the SPS; the IDR picture, by its LSB.
    s.long_term = [](BitWriter& w) { write_long_terms(w, 0, 8, {}, {{0}}); };
    ASSERT_TRUE(f.decode(annex_b({s.nal()}))) << lsb;
  }
  // Picture 2 refers to picture 1 (short-term, before) and the IDR picture (long-term).
  PicParamsHevc p = f.parameters();
  // Fields not set below must have their default in the result too, so the comparison also covers
  // the flags that should be off, such as the IRAP and IDR flags.
  PicParamsHevc want;
  // Counted in the smallest coding blocks, which are 2^(1 + 3) = 16 wide: 1920 / 16 = 120 and 1088
  // / 16 = 68. The cropping window plays no part.
  want.PicWidthInMinCbsY = 120;
  want.PicHeightInMinCbsY = 68;
  want.chroma_format_idc = 1;
  want.log2_max_pic_order_cnt_lsb_minus4 = 4;
  // The IDR picture took slot 0 and picture 1 took slot 1.
  want.CurrPic = {2, false};
  want.sps_max_dec_pic_buffering_minus1 = 3;
  want.log2_min_luma_coding_block_size_minus3 = 1;
  want.log2_diff_max_min_luma_coding_block_size = 2;
  want.log2_min_transform_block_size_minus2 = 0;
  want.log2_diff_max_min_transform_block_size = 3;
  want.max_transform_hierarchy_depth_inter = 2;
  want.max_transform_hierarchy_depth_intra = 1;
  want.num_short_term_ref_pic_sets = 2;
  want.num_long_term_ref_pics_sps = 1;
  want.init_qp_minus26 = -3;
  // The number of deltas in SPS set 1, from which the slice's set is predicted.
  want.ucNumDeltaPocsOfRefRpsIdx = 2;
  // The length of the slice's own set: one bit each for the prediction flag, the set index, the
  // sign and the size of the shift, then 1 bit for the used entry and 2 each for the kept and the
  // dropped one, 4 + 1 + 2 + 2 = 9.
  want.wNumBitsForShortTermRPSInSlice = 9;
  want.sample_adaptive_offset_enabled_flag = true;
  want.pcm_enabled_flag = true;
  want.pcm_sample_bit_depth_luma_minus1 = 7;
  want.pcm_sample_bit_depth_chroma_minus1 = 7;
  want.log2_diff_max_min_pcm_luma_coding_block_size = 1;
  want.pcm_loop_filter_disabled_flag = true;
  want.long_term_ref_pics_present_flag = true;
  want.sps_temporal_mvp_enabled_flag = true;
  want.strong_intra_smoothing_enabled_flag = true;
  want.num_extra_slice_header_bits = 1;
  want.sign_data_hiding_enabled_flag = true;
  want.cu_qp_delta_enabled_flag = true;
  want.tiles_enabled_flag = true;
  want.entropy_coding_sync_enabled_flag = true;
  want.uniform_spacing_flag = false;
  want.loop_filter_across_tiles_enabled_flag = true;
  want.pps_loop_filter_across_slices_enabled_flag = true;
  want.pps_cb_qp_offset = -2;
  want.pps_cr_qp_offset = 3;
  want.num_tile_columns_minus1 = 2;
  want.num_tile_rows_minus1 = 1;
  // Three columns and two rows need two widths and one height; the last of each is what remains of
  // the picture.
  want.column_width_minus1[0] = 3;
  want.column_width_minus1[1] = 4;
  want.row_height_minus1[0] = 2;
  want.diff_cu_qp_delta_depth = 1;
  want.pps_beta_offset_div2 = -2;
  want.pps_tc_offset_div2 = 1;
  want.log2_parallel_merge_level_minus2 = 1;
  want.CurrPicOrderCntVal = 2;
  // Picture 0 is also the kept -2 of the short-term set, yet it must be listed as long-term,
  // because the slice uses it that way.
  want.RefPicList[0] = {0, true};
  want.RefPicList[1] = {1, false};
  want.PicOrderCntValList[0] = 0;
  want.PicOrderCntValList[1] = 1;
  // These two sets hold positions in RefPicList, not picture numbers; unused positions keep their
  // default.
  want.RefPicSetStCurrBefore[0] = 1;
  want.RefPicSetLtCurr[0] = 0;
  want.StatusReportFeedbackNumber = 3;
  EXPECT_EQ(p, want);
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{0, 1, 2}));
}

// Pins the byte layout. The numbers have a different value in each byte, so a swapped byte order
// or a shifted field is noticed.
TEST(HevcDecodeFake, LaysThePictureParametersOutAsTheDecoderReadsThem) {
  PicParamsHevc p;
  p.PicWidthInMinCbsY = 0x0102;
  p.log2_max_pic_order_cnt_lsb_minus4 = 0xF;
  p.CurrPic = {5, false};
  p.wNumBitsForShortTermRPSInSlice = 0x0304;
  p.cabac_init_present_flag = true;
  p.IntraPicFlag = true;
  p.row_height_minus1[20] = 0x0506;
  p.CurrPicOrderCntVal = -2;
  p.PicOrderCntValList[14] = 7;
  p.RefPicSetLtCurr[7] = 9;
  p.StatusReportFeedbackNumber = 0x0A0B0C0D;
  // Packing and unpacking are both checked: the bytes against fixed offsets, and then the way back
  // against the original.
  auto b = p.pack();
  EXPECT_EQ(b[0], 0x02);
  EXPECT_EQ(b[1], 0x01);
  EXPECT_EQ(b[4] | b[5] << 8, 0xF << 9); // after chroma format (2) and the bit depths (3, 3)
  EXPECT_EQ(b[6], 5);
  EXPECT_EQ(b[20], 0x04);
  EXPECT_EQ(b[27], 0x04); // bit 26 of the tool flags
  EXPECT_EQ(b[30], 0x04); // bit 18 of the picture flags
  EXPECT_EQ(b[114], 0x06);
  // -2 is 0xFFFFFFFE, stored with the low byte first.
  EXPECT_EQ(b[120], 0xFE);
  EXPECT_EQ(b[124], 0xFF); // no reference
  // Entry 14 of 4 bytes each: 14 * 4 = 56 bytes into the list.
  EXPECT_EQ(b[140 + 56], 7);
  EXPECT_EQ(b[216 + 7], 9);
  EXPECT_EQ(b[228], 0x0D);
  // The highest byte of the last field is byte 231, which ends the 232 bytes.
  EXPECT_EQ(b[231], 0x0A);
  EXPECT_EQ(PicParamsHevc::unpack(b), p);
}

TEST(HevcDecodeFake, MarksReferencesOverTheSlots) {
  Fixture f;
  ASSERT_TRUE(f.decode(idr())); // three slots
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{0}));
  // A reference never decoded: used fails, not used is ignored.
  EXPECT_EQ(f.error_of(trailing(1, {{-1}, {-5}})), "what it's predicted from is missing");
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{0})); // the failure freed nothing
  // Of the two deltas only -2 is used, and it names picture 0. The other names picture -3, which
  // doesn't exist and needn't.
  ASSERT_TRUE(f.decode(trailing(2, {{-2}, {-5, false}})));
  ASSERT_TRUE(f.decode(trailing(3, {{-1}, {-3, false}})));
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{0, 2, 3}));
  // Picture 4 keeps only 3: slots 0 and 1 are free again, and 4 takes the first.
  ASSERT_TRUE(f.decode(trailing(4, {{-1}})));
  // Slot 0 holds 4, slot 1 is free, slot 2 still holds 3.
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{4, 3}));
  EXPECT_EQ(f.parameters().CurrPic.index7, 0);
  // All slots held by references: no place.
  ASSERT_TRUE(f.decode(trailing(5, {{-1}, {-2}})));
  // Picture 5 went to slot 1 and picture 6 replaces 3 in slot 2. Picture 7 wants 6, 5 and 4 kept,
  // which is all three slots, even though 4 isn't used for prediction.
  ASSERT_TRUE(f.decode(trailing(6, {{-1}, {-2}})));
  EXPECT_EQ(f.error_of(trailing(7, {{-1}, {-2}, {-3, false}})), "there's no place for the picture");
  EXPECT_EQ(f.held_pocs().size(), 3u);
  // An IDR picture frees them all.
  ASSERT_TRUE(f.decode(idr()));
  EXPECT_EQ(f.held_pocs(), (std::vector<int32_t>{0}));
}

TEST(HevcDecodeFake, KeepsOrReplacesTheDecoderAtIrapPictures) {
  Fixture f;
  // A decoder has two slots more than buffering_minus1: here 5, and 3 for the default picture.
  ASSERT_TRUE(f.decode(idr(SpsFields{.buffering_minus1 = 3})));
  auto texture = f.decode(trailing(1))->texture;
  EXPECT_EQ(f.decode(trailing(2))->texture, texture);
  // A smaller buffer at the same size keeps the decoder.
  EXPECT_EQ(f.decode(idr(SpsFields{.buffering_minus1 = 1}))->texture, texture);
  EXPECT_EQ(f.video.record.decoders.size(), 1u);
  // Still the five slots of the first opening, although the new sequence would need three.
  EXPECT_EQ(f.decoder->opened()->slots.size(), 5u);
  // A larger one, or another size, opens a new one.
  auto larger = f.decode(idr(SpsFields{.buffering_minus1 = 4}));
  ASSERT_TRUE(larger);
  EXPECT_NE(larger->texture, texture);
  auto wider = f.decode(idr(SpsFields{.width = 200, .window = {{0, 4, 0, 0}}}));
  ASSERT_TRUE(wider);
  EXPECT_EQ(f.video.record.decoders.size(), 3u);
  // The texture is rounded up to multiples of 128, so 200 becomes 256, while the shown width is
  // 200 less the crop of 4 chroma samples: 200 - 2 * 4 = 192.
  EXPECT_EQ(wider->texture->width(), 256u);
  EXPECT_EQ(wider->texture->height(), 128u);
  EXPECT_EQ(wider->width, 192u);
  // The slots are slices of one array texture, which is why the tests tell pictures apart by slice
  // and decoders by texture.
  EXPECT_EQ(f.decoder->opened()->slots[0].texture->desc().array_size, 3u);
  EXPECT_EQ(f.decoder->opened()->slots[0].texture->desc().bind_flags, tarvi::gpu::BIND_DECODER);
  // A trailing picture of another size has nothing to start from; a failed opening leaves
  // nothing open until the next IRAP picture.
  EXPECT_EQ(f.error_of(annex_b({SpsFields{}.nal(), SliceFields{}.nal()})),
            "there's nothing to start from");
  // The IDR picture has another size than the open decoder, so a new one has to be made and the
  // scripted error is met.
  f.video.script.create_decoder_error = call_error(1, "no");
  EXPECT_EQ(f.error_of(idr()), "opening the decoder: no (0x00000001)");
  f.video.script.create_decoder_error.reset();
  EXPECT_EQ(f.error_of(trailing(1)), "there's nothing to start from");
  EXPECT_EQ(f.error_of(idr()), "decoded");
}

TEST(HevcDecodeFake, ShowsEachPictureFromTheSlotItWasDecodedInto) {
  Fixture f;
  // Each decoded picture is filled with the next value, 10 then 11, so a pixel tells which picture
  // it belongs to.
  uint8_t value = 10;
  f.video.script.fill = [&] { return value++; };
  auto a = f.decode(idr(SpsFields{.width = 48, .height = 32}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->texture, f.decoder->opened()->slots[0].texture);
  EXPECT_EQ(a->slice, f.parameters().CurrPic.index7);
  // The far corner of the 48 × 32 picture, to show that the whole plane was filled.
  EXPECT_EQ(a->texture->plane(a->slice, 0).row(31)[47], 10);
  auto b = f.decode(trailing(1));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->texture, a->texture);
  EXPECT_NE(b->slice, a->slice);
  EXPECT_EQ(b->texture->plane(b->slice, 0).row(0)[0], 11);
  EXPECT_EQ(a->texture->plane(a->slice, 0).row(0)[0], 10); // the reference is left as it was
  // The failed picture's slot is free again and taken by the next one.
  f.video.script.submit_error = call_error(1, "no");
  EXPECT_FALSE(f.decode(trailing(2)));
  // The parameters were handed over before submitting failed, so the record still names the slot
  // that was chosen.
  const uint8_t failed = f.parameters().CurrPic.index7;
  f.video.script.submit_error.reset();
  // Predicted from picture 1, since picture 2 was never decoded.
  ASSERT_TRUE(f.decode(trailing(3, {{-2}})));
  EXPECT_EQ(f.parameters().CurrPic.index7, failed);
}

// Of the free slots, the one decoded into longest ago is taken, so that a device holding
// references of its own has let it go.
TEST(HevcDecodeFake, TakesTheFreeSlotDecodedIntoLongestAgo) {
  Fixture f;
  ASSERT_TRUE(f.decode(idr())); // three slots
  std::vector<uint8_t> taken{f.parameters().CurrPic.index7};
  // At picture 2, slot 0 has just been freed and slot 2 was never used, so slot 2 is taken. Always
  // taking the lowest free slot would give 0, 1, 0, 1 instead.
  for (int32_t poc = 1; poc <= 6; ++poc) {
    ASSERT_TRUE(f.decode(trailing(poc, {{-1}})));
    taken.push_back(f.parameters().CurrPic.index7);
  }
  // Each picture keeps only the one before it: the slot just freed waits a picture.
  EXPECT_EQ(taken, (std::vector<uint8_t>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(HevcPictureOrder, FollowsTheNearerWayRoundTheLsbRange) {
  struct Case {
    bool irap;
    uint32_t lsb;
    int32_t previous;
    uint32_t log2;
    int32_t poc;
  };
  // With 8 bits the range is 256. After 250, an LSB of 4 means 260, six or so ahead, not 4. After
  // 0, a distance of exactly half, 128, still counts forwards, while 129 becomes 129 - 256 = -127.
  // At an IRAP picture the LSB is the count, whatever came before.
  Case cases[] = {
      {false, 4, 250, 8, 260},
      {false, 200, 250, 8, 200},
      {false, 128, 0, 8, 128},
      {false, 129, 0, 8, -127},
      {true, 129, 1000, 8, 129},
      {false, 0, -1, 4, 0},
      {false, 65535, 0, 16, -1},
      // Counts at the end of the range wrap instead of overflowing.
      {false, 0, INT32_MAX, 16, INT32_MIN},
      {false, 65535, INT32_MIN, 16, INT32_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(picture_order_count(c.irap, c.lsb, c.previous, c.log2), c.poc)
        << c.lsb << " after " << c.previous;
}

TEST(HevcDecodeFake, CountsPicturesAndAdvancesTheOrderBeforeFailing) {
  Fixture f;
  ASSERT_TRUE(f.decode(idr()));
  // Predicted from picture 6, which was never sent, so this fails before anything is submitted.
  EXPECT_FALSE(f.decode(trailing(9, {{-3}})));
  // The order must move on even so: later counts are worked out from the last one, and a run of
  // failures would otherwise put them in the wrong LSB range.
  EXPECT_EQ(f.decoder->previous_poc(), 9);
  ASSERT_TRUE(f.decode(trailing(10, {{-10}})));
  // Pictures 0, 9 and 10 are numbers 1, 2 and 3: the failed one used up its number.
  EXPECT_EQ(f.parameters().StatusReportFeedbackNumber, 3u);
}

} // namespace
} // namespace tarvi_screen::decoder
