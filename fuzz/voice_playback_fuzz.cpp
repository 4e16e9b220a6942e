// Whatever other members send reaches the playback's jitter buffers: any sequence numbers,
// flags and packet bytes, in any order, must keep every buffer within its bounds, the delay
// targets within theirs, and every sample a finite number. Runs of consecutive real frames
// arriving at a skewed pace fill the buffers to their bound and drive the drift correction.
#include "client/src/voice/listen/speaker.h"
#include "client/src/voice/opus_codec.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "fuzz/fuzz_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace tarvi_client::voice;

namespace {

// One real packet of each kind, coded once: a 20 ms voice frame and a 10 ms stereo block.
struct Packets {
  std::vector<uint8_t> voice, stream;
  Packets() {
    std::vector<float> tone(960 * 2);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    voice = encode(make_voice_encoder().get(), tone, 960, 1500);
    stream = encode(make_share_encoder().get(), tone, 480, 1500);
  }
};

struct Player {
  Speaker voice = Speaker::new_voice();
  StreamSpeaker stream;
  std::uint64_t clock = 0;
  std::vector<float> mix = std::vector<float>(480);
  std::vector<StreamSpeaker::Frame> stereo = std::vector<StreamSpeaker::Frame>(480);

  void play(size_t frames) {
    mix.assign(frames, 0.0f);
    voice.play_into(mix, clock);
    stereo.assign(frames, StreamSpeaker::Frame{0.0f, 0.0f});
    stream.play_stream(stereo);
    clock += frames;
    for (float x : mix)
      FUZZ_CHECK(std::isfinite(x));
    for (const auto& f : stereo)
      FUZZ_CHECK(std::isfinite(f[0]) && std::isfinite(f[1]));
  }

  void check() const {
    FUZZ_CHECK(voice.buffered() <= 100);
    FUZZ_CHECK(stream.buffered() <= 100);
    FUZZ_CHECK(voice.lateness().size() <= 50);
    FUZZ_CHECK(voice.delay_target() >= 480 && voice.delay_target() <= 12000);
    FUZZ_CHECK(stream.delay_target() >= 480 && stream.delay_target() <= 12000);
    const double drift = stream.drift_correction();
    FUZZ_CHECK(drift >= -0.01 && drift <= 0.01);
    FUZZ_CHECK(voice.queued() <= 4 * 960 && stream.queued() <= 8 * 480);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Packets packets;
  Player p;
  size_t at = 0;
  // Each step: an operation byte, a 16-bit sequence, a length byte, then (for single frames)
  // that many packet bytes.
  while (at + 4 <= size) {
    const uint8_t op = data[at];
    const auto sequence = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
    const size_t length = data[at + 3];
    at += 4;
    switch (op % 5) {
    case 0:
    case 1: {
      const size_t n = std::min(length, size - at);
      std::span<const uint8_t> packet(data + at, n);
      at += n;
      if (op % 5 == 0)
        p.voice.insert_voice(sequence, op & 0x10, op & 0x20, packet, p.clock);
      else
        p.stream.insert_stream(sequence, packet.first(n / 2), packet.subspan(n / 2));
      break;
    }
    case 2:
    case 3: {
      // `length` + 1 consecutive real frames; between them the clock moves by a frame, skewed
      // by up to ±12 % (the sender's clock runs fast or slow), and playback keeps pace.
      const int skew = static_cast<int8_t>(op & 0xf8) / 8; // -16 .. 15
      const bool voice = op % 5 == 2;
      const size_t frame = voice ? 960 : 480;
      for (size_t k = 0; k <= length; ++k) {
        const auto s = static_cast<std::uint16_t>(sequence + k);
        if (voice)
          p.voice.insert_voice(s, k == length && (op & 0x04), false, packets.voice, p.clock);
        else
          p.stream.insert_stream(s, packets.stream, packets.stream);
        p.play(static_cast<size_t>(static_cast<int64_t>(frame) + skew * int64_t(frame) / 128));
        p.check();
      }
      break;
    }
    default:
      p.play(480);
    }
    p.check();
  }
  return 0;
}
