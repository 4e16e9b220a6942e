// CPU time of the voice engine's device callbacks: the capture chain per 10 ms block and the
// playback mix per 20 ms with eight speakers.
#include "client/src/voice/listen/playback.h"
#include "client/src/voice/opus_codec.h"
#include "client/src/voice/talk/capture.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

using namespace tarvi_client::voice;

namespace {

struct NullLink : VoiceLink {
  void send_unless_full(tarvi_common::wire::SharedBytes) override {}
};
struct NullEvents : VoiceEvents {
  void talking(std::uint16_t, bool) override {}
  void sound_problem(std::string) override {}
};

std::vector<float> tone(std::size_t n, double hz, std::size_t start) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * hz * double(start + i) / 48000.0));
  return out;
}

void CaptureChainPer10msBlock(benchmark::State& state) {
  auto shared = std::make_shared<SoundShared>(std::make_shared<NullLink>(),
                                              std::make_shared<NullEvents>(), 1);
  shared->talk.emplace(static_cast<std::uint32_t>(state.range(0)), false);
  shared->may_send = true;
  CaptureState capture{shared, 1, false};
  const std::size_t n = static_cast<std::size_t>(state.range(0)) / 100;
  std::vector<float> block = tone(n, 200, 0);
  std::vector<float> far = tone(480, 300, 0);
  for (auto _ : state) {
    shared->echo.append(far);
    on_capture_data(capture, block);
  }
}
BENCHMARK(CaptureChainPer10msBlock)->Arg(48000)->Arg(44100);

void PlaybackPer20msWith8Speakers(benchmark::State& state) {
  auto shared = std::make_shared<SoundShared>(nullptr, nullptr, 1);
  auto enc = make_voice_encoder();
  std::vector<std::vector<std::uint8_t>> packets;
  for (int k = 0; k < 50; ++k)
    packets.push_back(encode(enc.get(), tone(960, 180 + k, k * 960), 960, 506));
  for (std::uint16_t peer = 0; peer < 8; ++peer)
    shared->speakers.map.emplace(peer, Speaker::new_voice());
  PlaybackState playback{shared, 2, {}, {}};
  std::vector<float> out(960 * 2);
  std::uint16_t seq = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(shared->speakers_lock);
      for (auto& [peer, speaker] : shared->speakers.map)
        speaker.insert_voice(seq, false, false, packets[seq % packets.size()],
                             shared->speakers.clock);
    }
    ++seq;
    std::fill(out.begin(), out.end(), 0.0f);
    on_playback_data(playback, out);
  }
}
BENCHMARK(PlaybackPer20msWith8Speakers);

} // namespace
