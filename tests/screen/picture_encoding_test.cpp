// Picture encoding: the bit rate's hysteresis, loss reports turned into key pictures on both
// encoder paths (x265 behind each), and what the packetizer is handed while coding.
#include "screen/src/encoder/opening/open_encoder.h"
#include "screen/src/share/picture_encoding.h"
#include "tests/common/recording_link.h"
#include "tests/support/moving_pattern.h"

#include <gtest/gtest.h>
#include <thread>

namespace tarvi_screen::share {
namespace {

using namespace std::chrono_literals;
namespace video = tarvi_common::video;

TEST(PictureEncoding, BitRateChangesWithHysteresisBelowTheCap) {
  struct Case {
    uint32_t current, target, cap;
    std::optional<uint32_t> expected;
  };
  for (auto c : {Case{10'000'000, 10'150'000, 20'000'000, std::nullopt},
                 Case{10'000'000, 10'200'000, 20'000'000, 10'200'000},
                 Case{10'000'000, 9'999'999, 20'000'000, 9'999'999},
                 Case{10'000'000, 10'000'000, 20'000'000, std::nullopt},
                 Case{10'000'000, 10'100'000, 10'100'000, 10'100'000}, // at the cap
                 Case{10'000'000, 30'000'000, 20'000'000, 30'000'000}})
    EXPECT_EQ(bitrate_change(c.current, c.target, c.cap), c.expected) << c.target;
}

constexpr uint32_t W = 320, H = 192;
constexpr uint16_t VIEWER = 9;

struct Share {
  explicit Share(bool nvidia)
      : gpu{"test", std::make_shared<tarvi::gpu::Device>(), std::make_shared<tarvi::gpu::Context>(),
            nvidia},
        picture(gpu) {
    audience = std::make_shared<video::Audience>(video::make_wake_event());
    broadcast = std::make_shared<video::Broadcast>(1, link, [](const video::ShareStatus&) {});
    rendition = std::make_unique<Rendition>(0, audience, broadcast);
    rendition->bitrate = 20'000'000;
    rendition->interval = 16ms;
    video::Viewer v;
    v.peer = VIEWER;
    v.joined = true;
    audience->viewers.push_back(v);
    ViewerSendState s;
    s.peer = VIEWER;
    s.rate = s.ceiling = 20'000'000;
    rendition->viewers.push_back(s);
    rendition->sync_peers();
    EXPECT_TRUE(picture.make_texture(W, H));
  }
  void open_encoder() {
    auto e = encoder::open_encoder({gpu, picture.texture, {W, H, 20'000'000, 60}, 1});
    ASSERT_TRUE(e) << e.error().text();
    rendition->encoder = std::move(*e);
  }
  // Codes one fresh picture; true when a key picture went out.
  bool code(uint32_t frame) {
    std::vector<uint8_t> bgra;
    tarvi_test::paint_moving_pattern(bgra, W, H, frame);
    gpu.context->update(picture.texture, 0, bgra, W * 4);
    rendition->fresh = true;
    link->clear();
    auto done = encode_picture(*rendition, picture, {});
    EXPECT_TRUE(done) << done.error().text();
    return !link->headers.empty() && link->headers.front().distance == 0;
  }
  video::Viewer& viewer() { return audience->viewers.front(); }

  std::shared_ptr<tarvi_test::RecordingLink> link = std::make_shared<tarvi_test::RecordingLink>();
  gpu::Gpu gpu;
  picture::SharePicture picture;
  std::shared_ptr<video::Audience> audience;
  std::shared_ptr<video::Broadcast> broadcast;
  std::unique_ptr<Rendition> rendition;
};

class LossOnPath : public testing::TestWithParam<bool> {};

TEST_P(LossOnPath, ALostRangeGetsAKeyPictureAndTwoWishesWithin100MsGetOne) {
  Share s(GetParam());
  s.open_encoder();
  // The NVENC path's x265 holds one picture back: code until pictures come out.
  uint32_t frame = 0;
  while (s.rendition->packetizer.next_number() < 4)
    s.code(frame++);
  std::this_thread::sleep_for(110ms); // past the first key picture's spacing

  const uint32_t newest = s.rendition->packetizer.next_number() - 1;
  s.viewer().undecodable = {{newest - 1, newest}};
  // The key picture is the picture asked for; where x265 holds one picture back, it goes out
  // with the next call.
  bool key = false;
  for (int i = 0; i < 2 && !key; ++i)
    key = s.code(frame++);
  EXPECT_TRUE(key) << "x265 can't drop references: a lost range needs a key picture";
  EXPECT_FALSE(s.viewer().undecodable);
  EXPECT_EQ(s.viewer().key_number, s.rendition->packetizer.next_number() - 1);

  // A wish right after that key picture waits for the spacing, and no other loss action is
  // taken meanwhile; then one key picture answers both wishes. Only pictures coded to their end
  // within the spacing can be held to waiting: on a loaded machine a picture may take longer.
  ASSERT_TRUE(s.rendition->packetizer.key_sent_at);
  const auto spacing_ends = *s.rendition->packetizer.key_sent_at + KEY_SPACING;
  s.viewer().wants_key = true;
  int early_keys = 0, coded_within = 0;
  for (int i = 0; i < 3; ++i) {
    const bool sent = s.code(frame++);
    if (std::chrono::steady_clock::now() >= spacing_ends)
      break;
    early_keys += sent;
    ++coded_within;
  }
  EXPECT_EQ(early_keys, 0);
  if (coded_within > 0 && std::chrono::steady_clock::now() < spacing_ends)
    EXPECT_TRUE(s.rendition->key_pending());
  s.viewer().wants_key = true;
  std::this_thread::sleep_until(*s.rendition->packetizer.key_sent_at + KEY_SPACING + 10ms);
  int keys = 0;
  for (int i = 0; i < 4; ++i)
    keys += s.code(frame++);
  EXPECT_EQ(keys, 1);
  EXPECT_FALSE(s.rendition->key_pending());
}

INSTANTIATE_TEST_SUITE_P(NvidiaOrNot, LossOnPath, testing::Bool(),
                         [](const auto& info) { return info.param ? "Nvenc" : "MediaFoundation"; });

// An encoder that gives a script of bytes, some of them while it codes.
class ScriptedEncoder final : public encoder::Encoder {
public:
  std::vector<uint8_t> picture;
  size_t early = 0; // bytes handed out while coding
  encoder::EncoderKind kind() const override { return encoder::EncoderKind::Nvenc; }
  bool dynamic() const override { return true; }
  encoder::PictureSize max_size() const override { return {W, H}; }
  const gpu::DeviceRef& device() const override { return device_; }
  uint32_t bitrate() const override { return bitrate_; }
  uint32_t fps() const override { return 60; }
  void set_bitrate(uint32_t b) override { bitrate_ = b; }
  tarvi::Result<> retarget(const encoder::EncoderTarget&, const gpu::TextureRef&) override {
    return {};
  }
  tarvi::Result<> release_input() override { return {}; }
  void request_key() override { key_ = true; }
  tarvi::Result<encoder::RangeAnswer> answer_lost_range(uint32_t, uint32_t) override {
    return encoder::RangeAnswer::NeedKey;
  }
  tarvi::Result<std::optional<encoder::CodedPicture>>
  encode(uint32_t number, std::vector<uint8_t>& out,
         const encoder::PartialOutput& partial) override {
    const uint8_t distance = key_ ? 0 : ring_.distance(number);
    if (early)
      partial(distance, std::span(picture).first(early));
    out = picture;
    ring_.push(number, key_);
    return encoder::CodedPicture{std::exchange(key_, false), distance};
  }
  bool good_enough(double) const override { return false; }
  const encoder::ReferenceRing& ring() const override { return ring_; }

private:
  gpu::DeviceRef device_;
  encoder::ReferenceRing ring_;
  uint32_t bitrate_ = 20'000'000;
  bool key_ = true;
};

TEST(PictureEncoding, HandsThePacketizerWhatTheEncoderGaveEarlyShardsFirst) {
  Share s(true);
  auto scripted = std::make_unique<ScriptedEncoder>();
  for (int i = 0; i < 3000; ++i)
    scripted->picture.push_back(static_cast<uint8_t>(i * 7));
  scripted->early = 2300; // two complete shards while coding
  ScriptedEncoder& e = *scripted;
  s.rendition->encoder = std::move(scripted);
  s.rendition->captured_at = Clock::now();
  s.code(0);
  const auto& h = s.link->headers;
  ASSERT_EQ(h.size(), 4u) << "3000 bytes: two early originals, the last and a recovery shard";
  EXPECT_EQ(h[0].originals, 0u) << "sent before the counts were known";
  EXPECT_EQ(h[1].originals, 0u);
  EXPECT_EQ(h[2].originals, 3u);
  EXPECT_EQ(h[3].index, 3u);
  EXPECT_EQ(h[3].recoveries, 1u) << "a new viewer gets one recovery shard for few originals";
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < 3; ++i) {
    const auto& d = s.link->sent[i];
    joined.insert(joined.end(), d.begin() + tarvi_common::datagram::SHARD_HEADER_BYTES, d.end());
  }
  ASSERT_EQ(joined.back(), 0x80) << "the end marker";
  joined.pop_back();
  EXPECT_EQ(joined, e.picture);
  EXPECT_EQ(s.rendition->pictures_sent, 1u);
  EXPECT_EQ(s.rendition->bytes_sent, 3000u + 1160u) << "with the recovery allowance";
  EXPECT_EQ(s.rendition->delay_count, 1u);
  EXPECT_EQ(s.rendition->viewers[0].sent_bytes, 3000u);
  EXPECT_FALSE(s.rendition->captured_at);
  EXPECT_TRUE(s.rendition->next_due);
}

// An encoder that holds each picture until the next call or until taken, as the Media
// Foundation path does while pictures follow faster than it codes them.
class HoldingEncoder final : public encoder::Encoder {
public:
  encoder::EncoderKind kind() const override { return encoder::EncoderKind::MediaFoundation; }
  bool dynamic() const override { return false; }
  encoder::PictureSize max_size() const override { return {W, H}; }
  const gpu::DeviceRef& device() const override { return device_; }
  uint32_t bitrate() const override { return 20'000'000; }
  uint32_t fps() const override { return 60; }
  void set_bitrate(uint32_t) override {}
  tarvi::Result<> retarget(const encoder::EncoderTarget&, const gpu::TextureRef&) override {
    return {};
  }
  tarvi::Result<> release_input() override { return {}; }
  void request_key() override {}
  tarvi::Result<encoder::RangeAnswer> answer_lost_range(uint32_t, uint32_t) override {
    return encoder::RangeAnswer::NeedKey;
  }
  // Picture k is 1,500 bytes of k + 1.
  tarvi::Result<std::optional<encoder::CodedPicture>>
  encode(uint32_t number, std::vector<uint8_t>& out, const encoder::PartialOutput&) override {
    auto older = take_held(number, out);
    held_ = handed_++;
    held_at_ = Clock::now();
    return older;
  }
  std::optional<Clock::time_point> held_until() const override {
    return held_ ? std::optional(held_at_ + 20ms) : std::nullopt;
  }
  tarvi::Result<std::optional<encoder::CodedPicture>>
  take_held(uint32_t number, std::vector<uint8_t>& out) override {
    if (!held_)
      return std::nullopt;
    out.assign(1500, static_cast<uint8_t>(*held_ + 1));
    const bool key = ring_.entries().empty();
    const uint8_t distance = key ? 0 : ring_.distance(number);
    ring_.push(number, key);
    held_.reset();
    return encoder::CodedPicture{key, distance};
  }
  bool good_enough(double) const override { return false; }
  const encoder::ReferenceRing& ring() const override { return ring_; }

private:
  gpu::DeviceRef device_;
  encoder::ReferenceRing ring_;
  uint32_t handed_ = 0;
  std::optional<uint32_t> held_;
  Clock::time_point held_at_;
};

// A held picture goes out with the next call or on its own, numbered in the order it goes out
// and timed from its own capture.
TEST(PictureEncoding, AHeldPictureGoesOutLaterWithItsOwnCaptureTime) {
  Share s(false);
  s.rendition->encoder = std::make_unique<HoldingEncoder>();
  auto payloads = [&] {
    std::vector<std::pair<uint32_t, uint8_t>> seen; // picture number, first byte
    for (size_t i = 0; i < s.link->headers.size(); ++i)
      if (s.link->headers[i].index == 0)
        seen.emplace_back(s.link->headers[i].picture,
                          s.link->sent[i][tarvi_common::datagram::SHARD_HEADER_BYTES]);
    return seen;
  };
  using Seen = std::vector<std::pair<uint32_t, uint8_t>>;

  s.rendition->captured_at = Clock::now() - 200ms;
  s.code(0);
  EXPECT_TRUE(s.link->sent.empty()) << "the first picture is held";
  EXPECT_TRUE(s.rendition->held_captured_at);
  EXPECT_EQ(s.rendition->pictures_sent, 0u);

  s.rendition->captured_at = Clock::now() - 10ms;
  s.code(1);
  EXPECT_EQ(payloads(), (Seen{{0, 1}})) << "the picture before goes out with the next call";
  ASSERT_EQ(s.rendition->delay_count, 1u);
  EXPECT_GE(s.rendition->delay_total, 200ms) << "timed from its own capture";

  s.link->clear();
  auto sent = send_held_picture(*s.rendition, s.picture, {});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(payloads(), (Seen{{1, 2}}));
  ASSERT_EQ(s.rendition->delay_count, 2u);
  EXPECT_LT(s.rendition->delay_total, 200ms + 10ms + 150ms);
  EXPECT_FALSE(s.rendition->held_captured_at);
  EXPECT_FALSE(s.rendition->encoder->held_until());
  EXPECT_EQ(s.rendition->pictures_sent, 2u);

  s.link->clear();
  ASSERT_TRUE(send_held_picture(*s.rendition, s.picture, {}));
  EXPECT_TRUE(s.link->sent.empty()) << "nothing held, nothing sent";
}

TEST(PictureEncoding, ARenditionWithoutEncoderChangesNothing) {
  Share s(false);
  auto done = encode_picture(*s.rendition, s.picture, {});
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);
  EXPECT_TRUE(s.link->sent.empty());
  EXPECT_FALSE(s.rendition->coded_at);
}

} // namespace
} // namespace tarvi_screen::share
