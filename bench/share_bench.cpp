// One sharing pass's own cost per picture beside the coding: the rate and loss bookkeeping,
// cutting a coded picture into shards, its recovery shards and the send history, for a
// 1080p picture at 10 Mb/s and 60 pictures a second (about 21 kB) with a viewer losing 5 %.
#include "screen/src/share/picture_encoding.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarvi_screen;
namespace video = tarvi_common::video;

// Drops what it is sent, so the pass is timed without any copying or network cost in the link.
class NullLink : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t>) override {}
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(1); }
};

// Hands out the same coded bytes for every picture, a key picture first.
class FixedEncoder final : public encoder::Encoder {
public:
  // The bytes run 7, 138, 13 and so on, repeating after 256 because 131 is odd.
  explicit FixedEncoder(size_t bytes) : picture_(bytes) {
    for (size_t i = 0; i < bytes; ++i)
      picture_[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  encoder::EncoderKind kind() const override { return encoder::EncoderKind::MediaFoundation; }
  bool dynamic() const override { return false; }
  encoder::PictureSize max_size() const override { return {1920, 1080}; }
  const gpu::DeviceRef& device() const override { return device_; }
  uint32_t bitrate() const override { return 10'000'000; }
  uint32_t fps() const override { return 60; }
  // Ignored: the size of the coded picture is fixed by the constructor, and bitrate() keeps
  // answering 10 Mb/s.
  void set_bitrate(uint32_t) override {}
  tarvi::Result<> retarget(const encoder::EncoderTarget&, const gpu::TextureRef&) override {
    return {};
  }
  tarvi::Result<> release_input() override { return {}; }
  // Holds for one picture: the next encode() takes the flag and clears it.
  void request_key() override { key_ = true; }
  tarvi::Result<encoder::RangeAnswer> answer_lost_range(uint32_t, uint32_t) override {
    return encoder::RangeAnswer::NeedKey;
  }
  tarvi::Result<std::optional<encoder::CodedPicture>>
  encode(uint32_t number, std::vector<uint8_t>& out, const encoder::PartialOutput&) override {
    const bool key = std::exchange(key_, false);
    // Asked before the push below, while the ring does not hold this picture yet. A key picture
    // refers to no other, so its distance is 0.
    const uint8_t distance = key ? 0 : ring_.distance(number);
    // Copies the whole picture into the caller's buffer, a cost that is part of the measured pass.
    out = picture_;
    ring_.push(number, key);
    return encoder::CodedPicture{key, distance};
  }
  bool good_enough(double) const override { return false; }
  const encoder::ReferenceRing& ring() const override { return ring_; }

private:
  std::vector<uint8_t> picture_;
  gpu::DeviceRef device_;
  encoder::ReferenceRing ring_;
  bool key_ = true;
};

// Times encode_picture() for one rendition with one viewer, which has to appear under the same
// peer number, 2, in the audience and in the rendition's send states. Both entries are made before
// sync_peers() and before the first pass.
void BM_SharingPassPerPicture(benchmark::State& state) {
  auto audience = std::make_shared<video::Audience>(video::make_wake_event());
  auto broadcast = std::make_shared<video::Broadcast>(1, std::make_shared<NullLink>(),
                                                      [](const video::ShareStatus&) {});
  share::Rendition r(0, audience, broadcast);
  r.bitrate = 10'000'000;
  // One sixtieth of a second, matching the encoder's 60 pictures a second.
  r.interval = std::chrono::microseconds(16'667);
  video::Viewer v;
  v.peer = 2;
  v.loss = 0.05f;
  v.clean_shards = 1000;
  audience->viewers.push_back(v);
  share::ViewerSendState s;
  s.peer = 2;
  s.rate = s.ceiling = 10'000'000;
  r.viewers.push_back(s);
  r.sync_peers();
  r.encoder = std::make_unique<FixedEncoder>(size_t(state.range(0)));
  // The device and context are bare default objects; FixedEncoder never touches a texture or the
  // GPU.
  picture::SharePicture picture(gpu::Gpu{"bench", std::make_shared<tarvi::gpu::Device>(),
                                         std::make_shared<tarvi::gpu::Context>(), false});
  for (auto _ : state) {
    // Raised again for each iteration, so that no pass depends on how the one before left the
    // flag.
    r.fresh = true;
    auto done = share::encode_picture(r, picture, {});
    benchmark::DoNotOptimize(done);
  }
  state.counters["pictures/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// 20,833 bytes is 10 Mb/s over 8 bits and 60 pictures. 125,000 bytes would be 60 Mb/s at that
// pace, six times the rate the rendition and viewer are set to, and shows how the cost grows with
// picture size.
BENCHMARK(BM_SharingPassPerPicture)->Arg(20'833)->Arg(125'000)->Unit(benchmark::kMicrosecond);

} // namespace
