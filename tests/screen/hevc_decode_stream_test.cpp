// Streams made with libx265 through decode_hevc and the libavcodec backend: every picture
// bit-exact with libavcodec used directly, with libde265 and with x265's own reconstruction, with
// the stream's size, range, matrix and picture order; and the slots' behaviour on real streams.
#include "screen/src/decoder/hevc_decoder.h"
#include "screen/src/hevc/nal_units.h"
#include "tests/screen/hevc_streams.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace tarvi_screen::decoder {
namespace {

using tarvi_test::make_stream;
using tarvi_test::Planes;
using tarvi_test::Stream;
using tarvi_test::StreamSettings;

// The texture's plane 0 is luma; plane 1 holds Cb and Cr interleaved, so column c has its Cb at
// byte 2c and its Cr at 2c + 1. Only the shown width and height are copied, which leaves any
// padding of the texture out of the comparison.
Planes planes_of(const DecodedPicture& p) {
  Planes out{p.width, p.height};
  auto luma = p.texture->plane(p.slice, 0);
  auto chroma = p.texture->plane(p.slice, 1);
  for (uint32_t r = 0; r < p.height; ++r)
    out.y.insert(out.y.end(), luma.row(r), luma.row(r) + p.width);
  // Half sizes are rounded up, so an odd width or height keeps its last chroma column or row: 5
  // rows of luma have 3 of chroma.
  for (uint32_t r = 0; r < (p.height + 1) / 2; ++r)
    for (uint32_t c = 0; c < (p.width + 1) / 2; ++c) {
      out.cb.push_back(chroma.row(r)[2 * c]);
      out.cr.push_back(chroma.row(r)[2 * c + 1]);
    }
  return out;
}

// The checks are EXPECTs because gtest's ASSERT macros return without a value and can't stand in a
// function that returns one. The decoder is moved out of its result to the caller.
HevcDecoder open_decoder() {
  auto gpu = gpu::open_gpu(nullptr);
  EXPECT_TRUE(gpu);
  auto d = HevcDecoder::open(*gpu);
  EXPECT_TRUE(d) << d.error().text();
  return std::move(*d);
}

TEST(HevcDecodeStream, MatchesLibavcodecAndLibde265PictureForPicture) {
  struct Case {
    const char* what;
    StreamSettings settings;
  };
  // Each entry names only the settings it's about and leaves the rest at their defaults. 1366
  // isn't a multiple of the smallest coding block, so that stream is coded wider and cropped back.
  Case cases[] = {
      {"1366 x 768, cropped", {.width = 1366, .height = 768, .ctu = 64, .pictures = 4}},
      {"CTU 16, 4 references", {.ctu = 16, .references = 4, .pictures = 10}},
      {"CTU 32, 4 slices (x265 needs WPP for them)", {.ctu = 32, .slices = 4, .wpp = true}},
      {"CTU 64, WPP, full range, BT.709",
       {.width = 256, .height = 144, .ctu = 64, .wpp = true, .full_range = true, .bt709 = true}},
      {"POC LSB wrapping, a key picture every 7",
       {.ctu = 16, .references = 4, .pictures = 24, .key_interval = 7, .log2_max_poc_lsb = 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamSettings& s = c.settings;
    Stream stream = make_stream(s);
    // One access unit for each picture, so one index i serves units, pocs, idr and every list of
    // decoded planes below.
    ASSERT_EQ(stream.units.size(), size_t(s.pictures));
    auto direct = tarvi_test::decode_with_libavcodec(stream);
    auto independent = tarvi_test::decode_with_libde265(stream);
    ASSERT_EQ(direct.size(), stream.units.size());
    ASSERT_EQ(independent.size(), stream.units.size());

    // A decoder for each case, so that no parameter sets or reference pictures are left over from
    // the stream before.
    HevcDecoder decoder = open_decoder();
    int idr_poc = 0; // the stream's counts start over at each IDR picture
    for (size_t i = 0; i < stream.units.size(); ++i) {
      // pocs runs on through the whole stream while the decoder counts from the last IDR picture.
      // With an IDR picture at 7, the picture at 9 is expected to have count 2.
      if (stream.idr[i])
        idr_poc = stream.pocs[i];
      auto picture = decode_hevc(decoder, stream.units[i]);
      ASSERT_TRUE(picture) << "picture " << i << ": " << picture.error().text();
      EXPECT_EQ(picture->width, s.width);
      EXPECT_EQ(picture->height, s.height);
      EXPECT_EQ(picture->full_range, s.full_range);
      EXPECT_EQ(picture->bt709, s.bt709);
      // Read after the decode, so the previous picture is the one just decoded.
      EXPECT_EQ(decoder.previous_poc(), stream.pocs[i] - idr_poc) << "picture " << i;
      Planes ours = planes_of(*picture);
      // The backend is libavcodec as well, so this comparison shows that the slots and headers
      // handed to it are right; the next two don't depend on libavcodec.
      EXPECT_TRUE(ours == direct[i]) << "picture " << i << " differs from libavcodec";
      EXPECT_TRUE(ours == independent[i]) << "picture " << i << " differs from libde265";
      EXPECT_TRUE(ours == stream.reconstructed[i]) << "picture " << i << " differs from x265's";
    }
  }
}

TEST(HevcDecodeStream, PicturesAfterALossFailUntilTheNextKeyPicture) {
  // Key pictures are at 0 and 6. With unit 2 left out, 0 and 1 decode, 3 to 5 are refused, and 6
  // to 11 decode again.
  Stream stream = make_stream({.ctu = 16, .pictures = 12, .key_interval = 6});
  HevcDecoder decoder = open_decoder();
  for (size_t i = 0; i < stream.units.size(); ++i) {
    if (i == 2)
      continue; // lost
    auto picture = decode_hevc(decoder, stream.units[i]);
    // Pictures 4 and 5 fail too, though their direct predecessor was handed over: a refused
    // picture leaves nothing to predict from.
    if (i > 2 && i < 6)
      EXPECT_EQ(picture ? "decoded" : picture.error().text(), "what it's predicted from is missing")
          << i;
    else
      EXPECT_TRUE(picture) << i;
  }
}

// The parameter sets of an access unit, without its slices.
std::vector<uint8_t> parameter_sets_of(std::span<const uint8_t> unit) {
  std::vector<uint8_t> out;
  size_t position = 0;
  while (auto nal = hevc::next_nal_unit(unit, position))
    if (hevc::nal_unit_type(*nal) >= hevc::NAL_VPS && hevc::nal_unit_type(*nal) <= hevc::NAL_PPS) {
      // next_nal_unit returns a unit without its start code, so one is put back to make the result
      // a byte stream that can go before other units.
      out.insert(out.end(), {0, 0, 1});
      out.insert(out.end(), nal->begin(), nal->end());
    }
  return out;
}

TEST(HevcDecodeStream, AStreamJoinedLateWaitsForAKeyPicture) {
  // Key pictures are at 0, 4 and 8, so joining at 1 leaves three pictures to refuse before the
  // first that can be shown.
  Stream stream = make_stream({.ctu = 16, .pictures = 9, .key_interval = 4});
  auto direct = tarvi_test::decode_with_libavcodec(stream);
  HevcDecoder decoder = open_decoder();
  // The viewer joins after the first key picture, with its parameter sets.
  std::vector<uint8_t> joined = parameter_sets_of(stream.units[0]);
  // The parameter sets go before the slices that name them. Without them, the refusal would be
  // about missing parameters and not about the missing key picture.
  joined.insert(joined.end(), stream.units[1].begin(), stream.units[1].end());
  stream.units[1] = joined;
  for (size_t i = 1; i < 4; ++i) {
    auto picture = decode_hevc(decoder, stream.units[i]);
    EXPECT_EQ(picture ? "decoded" : picture.error().text(), "there's nothing to start from");
  }
  std::vector<int32_t> held;
  for (size_t i = 4; i < stream.units.size(); ++i) {
    auto picture = decode_hevc(decoder, stream.units[i]);
    ASSERT_TRUE(picture) << i;
    // The reference decode started at picture 0, so a late start must make no difference from the
    // key picture on.
    EXPECT_TRUE(planes_of(*picture) == direct[i]) << i;
    // An IDR picture refers to nothing before it, so every older slot must be free again and only
    // its own remains in use.
    if (i == 4 || i == 8) { // IDR pictures: one slot in use
      size_t in_use = 0;
      for (const auto& slot : decoder.opened()->slots)
        in_use += slot.state == 1;
      EXPECT_EQ(in_use, 1u) << i;
    }
  }
}

TEST(HevcDecodeStream, OpensANewDecoderOnlyForAnotherSizeOrALargerBuffer) {
  Stream four = make_stream({.ctu = 16, .references = 4, .pictures = 3});
  Stream one = make_stream({.ctu = 16, .references = 1, .pictures = 3});
  Stream larger = make_stream({.width = 384, .height = 224, .ctu = 16, .pictures = 3});
  HevcDecoder decoder = open_decoder();
  auto first = decode_hevc(decoder, four.units[0]);
  ASSERT_TRUE(first);
  // The texture's identity stands for the decoder's: as long as it stays the same, no new decoder
  // was opened.
  auto texture = first->texture;
  for (const auto* s : {&four, &one}) // a smaller buffer at the same size keeps the decoder
    for (const auto& unit : s->units) {
      auto p = decode_hevc(decoder, unit);
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(p->texture, texture);
    }
  // Keeping a decoder made for four references must not change the pictures of a stream with one.
  auto direct = tarvi_test::decode_with_libavcodec(one);
  auto again = decode_hevc(decoder, one.units[0]);
  ASSERT_TRUE(again);
  EXPECT_TRUE(planes_of(*again) == direct[0]);

  auto wider = decode_hevc(decoder, larger.units[0]);
  ASSERT_TRUE(wider);
  EXPECT_NE(wider->texture, texture);
  // The texture is taller than the picture, 256 rows for 224 shown, so the size to show has to
  // come from the picture and not from the texture.
  EXPECT_EQ(wider->texture->width(), 384u);
  EXPECT_EQ(wider->texture->height(), 256u);
  EXPECT_EQ(wider->width, 384u);
  EXPECT_EQ(decode_hevc(decoder, larger.units[1])->texture, wider->texture);
}

// A forged stream (found by fuzzing: parameter sets and one wavefront slice that libavcodec's
// slice threads read through a null pointer) must come back as a refusal or a picture, never a
// crash of the viewer.
TEST(HevcDecodeStream, AForgedWavefrontSliceDoesNotBringTheViewerDown) {
  std::ifstream file(std::filesystem::path(TARVI_SOURCE_DIR) /
                         "tests/data/hevc/hostile_wavefront_slice.bin",
                     std::ios::binary);
  // Without these two checks, a file that's absent or empty would let the test pass with nothing
  // decoded.
  ASSERT_TRUE(file);
  const std::vector<uint8_t> unit{std::istreambuf_iterator<char>(file), {}};
  ASSERT_FALSE(unit.empty());
  auto decoder = open_decoder();
  // The same decoder takes the unit three times, so the later rounds also meet whatever state the
  // earlier ones left. The results are dropped because either outcome is allowed.
  for (int i = 0; i < 3; ++i)
    (void)decode_hevc(decoder, unit);
}

} // namespace
} // namespace tarvi_screen::decoder
