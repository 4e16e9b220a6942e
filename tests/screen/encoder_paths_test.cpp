// Both encoder paths over the x265 backend: an adapter that says it is NVIDIA's takes the
// NVENC path, any other the Media Foundation path. Coded pictures are decoded with libavcodec.
#include "screen/src/encoder/mf/mf_encoder.h"
#include "screen/src/encoder/nvenc/nvenc_api.h"
#include "screen/src/encoder/nvenc/nvenc_session.h"
#include "screen/src/encoder/nvenc/nvenc_status.h"
#include "screen/src/encoder/opening/open_encoder.h"
#include "tests/support/hevc_decoding.h"
#include "tests/support/moving_pattern.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <libyuv/convert.h>

namespace tarvi_screen::encoder {
namespace {

constexpr uint32_t W = 640, H = 360;

gpu::Gpu test_gpu(bool nvidia) {
  return gpu::Gpu{nvidia ? "NVIDIA test adapter" : "test adapter",
                  std::make_shared<tarvi::gpu::Device>(), std::make_shared<tarvi::gpu::Context>(),
                  nvidia};
}

gpu::TextureRef bgra_texture(const gpu::Gpu& g, uint32_t w = W, uint32_t h = H) {
  gpu::TextureDesc desc;
  desc.width = w;
  desc.height = h;
  desc.format = gpu::Format::Bgra8;
  return *gpu::make_texture(g.device, desc);
}

std::vector<uint8_t> paint(const gpu::Gpu& g, const gpu::TextureRef& t, uint32_t frame, int w = W,
                           int h = H) {
  std::vector<uint8_t> bgra;
  tarvi_test::paint_moving_pattern(bgra, uint32_t(w), uint32_t(h), frame);
  g.context->update(t, 0, bgra, uint32_t(w) * 4);
  std::vector<uint8_t> y(size_t(w) * size_t(h)), u(y.size() / 4), v(y.size() / 4);
  libyuv::ARGBToI420(bgra.data(), w * 4, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
  return y;
}

class EncoderPath : public testing::TestWithParam<bool> {};

TEST_P(EncoderPath, CodesKeysWhenAskedAndAnswersLostRangesWithKeys) {
  const bool nvidia = GetParam();
  gpu::Gpu g = test_gpu(nvidia);
  auto input = bgra_texture(g);
  EncoderRequest::Open request{g, input, {W, H, 100'000'000, 60}, 1};
  auto opened = open_encoder(request);
  ASSERT_TRUE(opened) << opened.error().text();
  Encoder& e = **opened;
  EXPECT_EQ(e.kind(), nvidia ? EncoderKind::Nvenc : EncoderKind::MediaFoundation);
  EXPECT_FALSE(e.dynamic()) << "x265 changes neither rate nor size on the fly";

  tarvi_test::HevcTestDecoder decoder;
  std::vector<std::vector<uint8_t>> sources;
  std::vector<CodedPicture> coded;
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < 30; ++i) {
    sources.push_back(paint(g, input, i));
    if (i == 12)
      e.request_key();
    // Numbered as the packetizer numbers them: a call without output takes no number.
    const uint32_t number = static_cast<uint32_t>(coded.size());
    auto picture = e.encode(number, out, [](uint8_t, std::span<const uint8_t>) {});
    ASSERT_TRUE(picture) << picture.error().text();
    ASSERT_TRUE(e.finish_picture());
    if (!*picture)
      continue;
    const size_t index = coded.size();
    coded.push_back(**picture);
    EXPECT_EQ(coded.back().key, index == 0 || index == 12) << index;
    EXPECT_EQ(coded.back().distance, coded.back().key ? 0 : 1) << index;
    auto decoded = decoder.decode(out);
    ASSERT_TRUE(decoded);
    // A loaded machine can make the coder skip an input, so the coded picture is matched to
    // the input it comes nearest to, from its own number on.
    double best = 0;
    for (size_t k = index; k < sources.size(); ++k)
      best = std::max(best, tarvi_test::psnr(decoded->y, sources[k]));
    EXPECT_GE(best, 35.0) << index;
  }
  EXPECT_GE(coded.size(), 29u);
  // A range after the last key can only be answered by a key picture; one before it needs
  // nothing.
  const uint32_t newest = static_cast<uint32_t>(coded.size() - 1);
  auto late = e.answer_lost_range(newest - 2, newest - 1);
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, RangeAnswer::NeedKey);
  auto early = e.answer_lost_range(3, 5);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, RangeAnswer::Recovered);
}

// Each picture handed in comes back once and in order: from the call that codes it, in several
// slices too, or on the Media Foundation path, while each picture takes the coder most of its
// interval and the next follows at once (here at 250 a second, which a loaded machine may or may
// not make it do), held and taken out before the next is coded, as the share does.
TEST_P(EncoderPath, PicturesComeBackOnceInTheOrderTheyWereHanded) {
  const bool nvidia = GetParam();
  constexpr uint32_t w = 960, h = 540; // two slices on the Media Foundation path, four on NVENC
  gpu::Gpu g = test_gpu(nvidia);
  auto input = bgra_texture(g, w, h);
  auto opened = open_encoder(EncoderRequest::Open{g, input, {w, h, 250'000'000, 250}, 1});
  ASSERT_TRUE(opened) << opened.error().text();
  Encoder& e = **opened;
  // Painted ahead, so that the calls follow one another as a busy share loop makes them.
  std::vector<std::vector<uint8_t>> pictures(40), sources;
  for (uint32_t n = 0; n < pictures.size(); ++n) {
    // Far apart in the pattern's motion, so that neighbours don't pass for each other.
    tarvi_test::paint_moving_pattern(pictures[n], w, h, n * 8);
    std::vector<uint8_t> y(size_t(w) * h), u(y.size() / 4), v(y.size() / 4);
    libyuv::ARGBToI420(pictures[n].data(), int(w * 4), y.data(), int(w), u.data(), int(w / 2),
                       v.data(), int(w / 2), int(w), int(h));
    sources.push_back(std::move(y));
  }
  std::vector<std::vector<uint8_t>> coded_bytes;
  std::vector<uint8_t> out;
  bool held = false;
  for (const auto& picture : pictures) {
    g.context->update(input, 0, picture, w * 4);
    // As the share does: the next picture readied, the held one taken out, the next coded.
    if (e.held_until()) {
      ASSERT_TRUE(e.prepare());
      auto held = e.take_held(uint32_t(coded_bytes.size()), out);
      ASSERT_TRUE(held) << held.error().text();
      if (*held)
        coded_bytes.push_back(out);
    }
    // Numbered as the packetizer numbers them: a call without output takes no number.
    const auto number = uint32_t(coded_bytes.size());
    auto coded = e.encode(number, out, [](uint8_t, std::span<const uint8_t>) {});
    ASSERT_TRUE(coded) << coded.error().text();
    ASSERT_TRUE(e.finish_picture());
    held = held || e.held_until();
    if (*coded)
      coded_bytes.push_back(out);
  }
  auto last = e.take_held(uint32_t(coded_bytes.size()), out);
  ASSERT_TRUE(last) << last.error().text();
  if (*last)
    coded_bytes.push_back(out);
  EXPECT_FALSE(e.held_until());
  if (nvidia)
    EXPECT_FALSE(held) << "the NVENC path answers each call with its own picture";
  RecordProperty("held", held ? "yes" : "no");
  ASSERT_EQ(coded_bytes.size(), sources.size());
  tarvi_test::HevcTestDecoder decoder;
  std::vector<std::vector<uint8_t>> shown;
  for (const auto& bytes : coded_bytes) {
    auto decoded = decoder.decode(bytes);
    ASSERT_TRUE(decoded) << shown.size();
    shown.push_back(decoded->y);
  }
  for (size_t n = 0; n < shown.size(); ++n) {
    SCOPED_TRACE(n);
    // The key picture is coded within one picture's budget, and later ones refine it.
    const double own = tarvi_test::psnr(shown[n], sources[n]);
    EXPECT_GE(own, 25.0);
    for (size_t other : {n - 1, n + 1})
      if (other < shown.size()) {
        EXPECT_GT(own, tarvi_test::psnr(shown[n], sources[other]) + 3) << "like picture " << other;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(NvidiaOrNot, EncoderPath, testing::Bool(),
                         [](const auto& info) { return info.param ? "Nvenc" : "MediaFoundation"; });

TEST(EncoderPathMf, TakesNewRatesButNoOtherSize) {
  gpu::Gpu g = test_gpu(false);
  auto input = bgra_texture(g);
  auto e = open_mf_encoder(g, input, W, H, 60, 2'000'000);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_FALSE((*e)->keeps_long_term()) << "x265 keeps no long-term references";
  (*e)->set_bitrate(3'000'000);
  EXPECT_EQ((*e)->bitrate(), 3'000'000u);
  auto other = (*e)->retarget({W * 2, H * 2, 3'000'000, 60}, input);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "the encoder is for another size");
  ASSERT_TRUE((*e)->release_input());
  std::vector<uint8_t> out;
  auto none = (*e)->encode(0, out, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there's nothing to encode");
}

TEST(EncoderPathNvenc, KeepsItsRateWhereTheCardCantChangeIt) {
  gpu::Gpu g = test_gpu(true);
  auto input = bgra_texture(g);
  auto s = open_nvenc(*load_nvenc(), g.device, input, W, H, 2'000'000, 60);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE((*s)->bitrate_changes());
  EXPECT_FALSE((*s)->slices()) << "x265 gives no slices while it codes";
  EXPECT_EQ((*s)->references(), 0u) << "x265 can't invalidate references";
  (*s)->set_bitrate(4'000'000);
  EXPECT_EQ((*s)->bitrate(), 2'000'000u);
}

// An NVENC interface that only answers the version and the opening.
struct ScriptedApi : tarvi::encoder::nvenc::Api {
  uint32_t version = 193;
  uint32_t open_status = 0;
  Status max_supported_version(uint32_t& v) override {
    v = version;
    return tarvi::encoder::nvenc::SUCCESS;
  }
  Status open_session(const gpu::DeviceRef&,
                      std::unique_ptr<tarvi::encoder::nvenc::Session>&) override {
    return static_cast<Status>(open_status);
  }
};

TEST(EncoderPathNvenc, DriverVersionsAndStatusTexts) {
  auto old = std::make_shared<ScriptedApi>();
  old->version = 192;
  auto refused = check_nvenc_api(old);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "NVENC unavailable (the NVIDIA driver supports NVENC API 12.0 but 12.1 is required; "
            "update the driver); an NVIDIA GPU and driver are required");
  EXPECT_TRUE(check_nvenc_api(std::make_shared<ScriptedApi>()));

  EXPECT_EQ(nvenc_status_text(26), "NV_ENC_ERR_NEED_MORE_OUTPUT");
  EXPECT_EQ(nvenc_status_text(27), "NVENC status 27");

  gpu::Gpu g = test_gpu(true);
  for (auto [status, text] : {std::pair{1u, "the GPU has no NVENC (NV_ENC_ERR_NO_ENCODE_DEVICE)"},
                              {4u, "the GPU has no NVENC (NV_ENC_ERR_INVALID_DEVICE)"},
                              {10u, "opening an NVENC session failed: NV_ENC_ERR_OUT_OF_MEMORY"}}) {
    auto api = std::make_shared<ScriptedApi>();
    api->open_status = status;
    auto s = open_nvenc(api, g.device, bgra_texture(g), W, H, 1'000'000, 30);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), text);
  }
}

} // namespace
} // namespace tarvi_screen::encoder
