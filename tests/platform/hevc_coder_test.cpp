// The x265 coder against what the watching side expects of the stream, decoded with libavcodec.
#include "platform/src/encoder/hevc_coder.h"
#include "tests/support/hevc_decoding.h"
#include "tests/support/hevc_stream.h"
#include "tests/support/moving_pattern.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>
#include <map>
#include <set>

namespace {

using tarvi::encoder::BgraView;
using tarvi::encoder::CodedPicture;
using tarvi::encoder::HevcCoder;
using tarvi::encoder::HevcSettings;
using namespace tarvi_test;

// The Y and U planes libyuv makes of a BGRA picture.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> y_u_of(const std::vector<uint8_t>& bgra,
                                                             uint32_t w, uint32_t h) {
  std::vector<uint8_t> y(size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
  libyuv::ARGBToI420(bgra.data(), int(w * 4), y.data(), int(w), u.data(), int(w / 2), v.data(),
                     int(w / 2), int(w), int(h));
  return {y, u};
}

std::vector<uint8_t> luma_of(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h) {
  std::vector<uint8_t> y(size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
  libyuv::ARGBToI420(bgra.data(), int(w * 4), y.data(), int(w), u.data(), int(w / 2), v.data(),
                     int(w / 2), int(w), int(h));
  return y;
}

class StreamShape : public testing::TestWithParam<uint32_t> {};

TEST_P(StreamShape, IsMainWithTheColoursSlicesAndKeysAskedFor) {
  const uint32_t slices = GetParam(), w = 640, h = 360;
  auto coder = HevcCoder::open({w, h, 60, 100'000'000, slices, 4});
  ASSERT_TRUE(coder) << coder.error().text();
  const std::set<int64_t> asked{0, 17, 18};
  std::map<int64_t, std::vector<uint8_t>> sources;
  std::vector<CodedPicture> coded;
  std::vector<uint8_t> bgra;
  for (uint32_t n = 0; n < 40; ++n) {
    paint_moving_pattern(bgra, w, h, n);
    sources[n] = luma_of(bgra, w, h);
    auto out = (*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, n, asked.contains(n));
    ASSERT_TRUE(out) << out.error().text();
    // Bytes that came out later would go out under a later picture's number and time.
    ASSERT_TRUE(*out) << "picture " << n << " comes back from the call that hands it in";
    ASSERT_EQ((*out)->input, n);
    coded.push_back(std::move(**out));
  }

  HevcTestDecoder decoder;
  std::optional<SpsInfo> sps;
  std::optional<PpsInfo> pps;
  int64_t expected_input = 0;
  for (const auto& picture : coded) {
    SCOPED_TRACE("picture " + std::to_string(picture.input));
    EXPECT_EQ(picture.input, expected_input++) << "pictures come out in the order they went in";
    bool vps = false, has_sps = false, has_pps = false, idr = false;
    uint32_t slice_count = 0;
    for (const auto& nal : split_nal_units(picture.bytes)) {
      EXPECT_NE(nal.type, NAL_CRA);
      EXPECT_NE(nal.type, NAL_SEI_PREFIX) << "no SEI, none naming the coder";
      EXPECT_NE(nal.type, NAL_SEI_SUFFIX);
      if (nal.type == NAL_VPS)
        vps = true;
      if (nal.type == NAL_SPS) {
        has_sps = true;
        sps = read_sps(nal.rbsp);
      }
      if (nal.type == NAL_PPS) {
        has_pps = true;
        pps = read_pps(nal.rbsp);
      }
      if (nal.type == NAL_IDR_W_RADL || nal.type == NAL_IDR_N_LP) {
        idr = true;
        EXPECT_TRUE(vps && has_sps && has_pps) << "parameter sets come before the key picture";
      }
      if (nal.type < 32) {
        ASSERT_TRUE(sps && pps);
        auto slice = read_slice(nal, *sps, *pps);
        if (slice_count == 0) {
          EXPECT_TRUE(slice.first_in_picture);
        }
        ++slice_count;
        if (!slice.dependent) {
          EXPECT_NE(slice.type, 0u) << "no B slices";
        }
        if (!idr) {
          EXPECT_EQ(slice.type, 1u) << "pictures between keys are P pictures";
        }
      }
    }
    EXPECT_EQ(idr, asked.contains(picture.input)) << "a key picture exactly when asked for";
    EXPECT_EQ(idr, picture.key);
    EXPECT_EQ(slice_count, slices);
    EXPECT_EQ(picture.slices, slices);

    auto decoded = decoder.decode(picture.bytes);
    ASSERT_TRUE(decoded) << "each access unit decodes at once";
    ASSERT_EQ(decoded->width, int(w));
    ASSERT_EQ(decoded->height, int(h));
    EXPECT_GE(psnr(decoded->y, sources[picture.input]), 35.0);
    EXPECT_EQ(decoded->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(decoded->profile, FF_PROFILE_HEVC_MAIN);
  }
  ASSERT_TRUE(sps && sps->understood);
  EXPECT_EQ(sps->profile_idc, 1u);
  EXPECT_EQ(sps->chroma_format_idc, 1u);
  EXPECT_EQ(sps->bit_depth_luma, 8u);
  EXPECT_EQ(sps->bit_depth_chroma, 8u);
  EXPECT_FALSE(sps->scaling_list_enabled);
  EXPECT_EQ(sps->max_num_reorder, 0u);
  ASSERT_TRUE(pps);
  EXPECT_EQ(pps->l0_default_active, 1u) << "one reference picture";
  EXPECT_TRUE(sps->vui && sps->video_signal_type && sps->colour_description);
  EXPECT_EQ(sps->video_format, 5u);
  EXPECT_FALSE(sps->full_range);
  EXPECT_EQ(sps->primaries, 1u);
  EXPECT_EQ(sps->transfer, 13u);
  EXPECT_EQ(sps->matrix, 5u);
}

INSTANTIATE_TEST_SUITE_P(Slices, StreamShape, testing::Values(1u, 2u, 4u));

// A large picture is converted in parts on helper threads, from BGRA and from NV12: each band
// of rows, luma and chroma, lands where it belongs. The moving pattern differs from band to
// band, so a part written at another part's rows shows in that band's quality.
TEST(HevcCoderLargePicture, ConvertsEveryBandOfRowsToItsPlace) {
  const uint32_t w = 1920, h = 1080;
  // Smooth, so that one key picture codes it well, and different on every row.
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &bgra[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t(255 - y * 200 / h);
      p[3] = 255;
    }
  const auto [y, u] = y_u_of(bgra, w, h);
  std::vector<uint8_t> nv12_y(y.size()), nv12_uv(y.size() / 2);
  libyuv::ARGBToNV12(bgra.data(), int(w * 4), nv12_y.data(), int(w), nv12_uv.data(), int(w), int(w),
                     int(h));
  for (bool from_nv12 : {false, true}) {
    SCOPED_TRACE(from_nv12 ? "NV12" : "BGRA");
    auto coder = HevcCoder::open({w, h, 60, 200'000'000, 4, 4});
    ASSERT_TRUE(coder) << coder.error().text();
    auto out =
        from_nv12
            ? (*coder)->encode(tarvi::encoder::Nv12View{nv12_y.data(), w, nv12_uv.data(), w, w, h},
                               0, true)
            : (*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, 0, true);
    ASSERT_TRUE(out && *out);
    HevcTestDecoder decoder;
    auto decoded = decoder.decode((*out)->bytes);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->u.size(), u.size());
    for (uint32_t band = 0; band < 8; ++band) {
      const uint32_t first = h * band / 8, end = h * (band + 1) / 8;
      const size_t luma_from = size_t(first) * w, luma_to = size_t(end) * w;
      const size_t chroma_from = size_t(first / 2) * (w / 2), chroma_to = size_t(end / 2) * (w / 2);
      EXPECT_GE(psnr(std::span(decoded->y).subspan(luma_from, luma_to - luma_from),
                     std::span(y).subspan(luma_from, luma_to - luma_from)),
                40.0)
          << "luma rows " << first << " to " << end;
      EXPECT_GE(psnr(std::span(decoded->u).subspan(chroma_from, chroma_to - chroma_from),
                     std::span(u).subspan(chroma_from, chroma_to - chroma_from)),
                40.0)
          << "chroma of rows " << first << " to " << end;
    }
  }
}

// Bits per second over `count` pictures starting at stream position `from`, at 60 pictures a
// second of stream time.
double rate_over(const std::vector<CodedPicture>& coded, int64_t from, int64_t count) {
  uint64_t bytes = 0;
  for (const auto& p : coded)
    if (p.input >= from && p.input < from + count)
      bytes += p.bytes.size();
  return double(bytes) * 8 * 60 / double(count);
}

TEST(HevcCoderRate, FollowsANewTargetWithAKeyPicture) {
  const uint32_t w = 960, h = 540;
  auto coder = HevcCoder::open({w, h, 60, 2'000'000, 4, 4});
  ASSERT_TRUE(coder) << coder.error().text();
  std::vector<CodedPicture> coded;
  std::vector<uint8_t> bgra;
  for (uint32_t n = 0; n < 240; ++n) {
    if (n == 120)
      (*coder)->set_bitrate(8'000'000);
    paint_moving_pattern(bgra, w, h, n);
    auto out = (*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, n, false);
    ASSERT_TRUE(out) << out.error().text();
    if (*out)
      coded.push_back(std::move(**out));
  }
  const double before = rate_over(coded, 60, 60), after = rate_over(coded, 120, 120);
  EXPECT_NEAR(before, 2e6, 0.25 * 2e6);
  EXPECT_NEAR(after, 8e6, 0.25 * 8e6);
  for (const auto& p : coded)
    EXPECT_EQ(p.key, p.input == 0 || p.input == 120) << p.input;
}

// A viewer's rate falling by 5 % a report, as under steady loss: each step would otherwise
// restart the coder with a key picture, and the watcher would see every refined still picture
// fall back to a key picture's quality.
TEST(HevcCoderRate, SmallStepsWaitForAKeyPictureOrAFifthOfTheRate) {
  const uint32_t w = 320, h = 240;
  for (uint32_t slices : {1u, 4u}) {
    auto coder = HevcCoder::open({w, h, 30, 4'000'000, slices, 2});
    ASSERT_TRUE(coder) << coder.error().text();
    std::vector<uint8_t> bgra;
    paint_moving_pattern(bgra, w, h, 0);
    std::vector<int64_t> keys;
    uint32_t target = 4'000'000;
    for (int64_t n = 0; n < 200; ++n) {
      if (n % 20 == 10 && n < 100) {
        target = target / 20 * 19; // 3.8, 3.61, 3.43, 3.26, 3.10 Mb/s at 10, 30, 50, 70, 90
        (*coder)->set_bitrate(target);
      }
      auto out = (*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, n, n == 150);
      ASSERT_TRUE(out) << out.error().text();
      if (*out && (*out)->key)
        keys.push_back((*out)->input);
      if (n == 80) // four steps: 18.5 % below the coded rate
        EXPECT_EQ((*coder)->settings().bitrate, 4'000'000u);
    }
    // The fifth step passes a fifth of the coded rate; the key picture asked for is its own.
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 90, 150})) << slices << " slices";
    EXPECT_EQ((*coder)->settings().bitrate, 3'095'119u);
    (*coder)->set_bitrate(3'300'000);
    for (int64_t n = 200; n < 203; ++n)
      ASSERT_TRUE((*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, n, n == 201));
    EXPECT_EQ((*coder)->settings().bitrate, 3'300'000u) << "a key picture asked for takes it";
  }
}

// A held picture comes out with the next call, or when taken, in the order handed in: across
// a key picture asked for and a new rate that opens the coder again.
TEST(HevcCoderHolding, HeldPicturesComeOutInTheirOrderWithTheNextCallOrWhenTaken) {
  const uint32_t w = 640, h = 360;
  for (uint32_t slices : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(slices) + " slices");
    HevcSettings settings{w, h, 60, 50'000'000, slices, 4};
    settings.holding = tarvi::encoder::Holding::Always;
    auto coder = HevcCoder::open(settings);
    ASSERT_TRUE(coder) << coder.error().text();
    std::vector<std::vector<uint8_t>> sources;
    std::vector<CodedPicture> coded;
    std::vector<uint8_t> bgra;
    for (int64_t n = 0; n < 24; ++n) {
      if (n == 10)
        (*coder)->set_bitrate(100'000'000);
      paint_moving_pattern(bgra, w, h, uint32_t(n) * 8);
      sources.push_back(luma_of(bgra, w, h));
      auto out = (*coder)->encode(BgraView{bgra.data(), w * 4, w, h}, n, n == 15);
      ASSERT_TRUE(out) << out.error().text();
      if (slices > 1 && n == 0)
        EXPECT_FALSE(*out) << "the first picture is held";
      if (*out)
        coded.push_back(std::move(**out));
      if (n == 20) {
        // Taken before the next is handed in, as the share does.
        auto held = (*coder)->take_held();
        ASSERT_TRUE(held);
        // With one slice x265 codes the picture within the call, and nothing stays in it.
        ASSERT_EQ(held->has_value(), slices > 1);
        if (*held)
          coded.push_back(std::move(**held));
        EXPECT_FALSE((*coder)->holds());
      }
    }
    auto last = (*coder)->take_held();
    ASSERT_TRUE(last);
    if (*last)
      coded.push_back(std::move(**last));
    EXPECT_FALSE((*coder)->holds());
    auto none = (*coder)->take_held();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    ASSERT_EQ(coded.size(), sources.size());
    HevcTestDecoder decoder;
    for (size_t k = 0; k < coded.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(coded[k].input, int64_t(k));
      EXPECT_EQ(coded[k].key, k == 0 || k == 10 || k == 15);
      auto decoded = decoder.decode(coded[k].bytes);
      ASSERT_TRUE(decoded);
      const double own = psnr(decoded->y, sources[k]);
      EXPECT_GE(own, 30.0);
      if (k > 0)
        EXPECT_GT(own, psnr(decoded->y, sources[k - 1]) + 3);
    }
  }
}

TEST(HevcCoderOpen, RefusesSizesItCantCode) {
  for (auto [w, h] : {std::pair{15u, 64u}, {64u, 15u}, {65u, 64u}, {8194u, 64u}}) {
    auto coder = HevcCoder::open({w, h, 60, 1'000'000});
    ASSERT_FALSE(coder) << w << "×" << h;
    EXPECT_EQ(coder.error().text(),
              "x265 can't code pictures of " + std::to_string(w) + "×" + std::to_string(h));
  }
  auto coder = HevcCoder::open({64, 64, 0, 1'000'000});
  ASSERT_TRUE(coder);
  std::vector<uint8_t> small(32 * 32 * 4);
  EXPECT_FALSE((*coder)->encode(BgraView{small.data(), 128, 32, 32}, 0, false));
}

} // namespace
