// Whatever other members send reaches the playback's jitter buffers: any sequence numbers,
// flags and packet bytes, in any order, must keep every buffer within its bounds, the delay
// targets within theirs, and every sample a finite number. Runs of consecutive real frames
// arriving at a skewed pace fill the buffers to their bound and drive the drift correction.
#include "client/src/voice/codec/opus_codec.h"
#include "client/src/voice/listen/speaker.h"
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
    switch (op % 6) {
    case 0:
    case 1: {
      const size_t n = std::min(length, size - at);
      std::span<const uint8_t> packet(data + at, n);
      at += n;
      if (op % 6 == 0)
        p.voice.insert_voice(sequence, op & 0x10, op & 0x20, packet, p.clock);
      else
        p.stream.insert_stream(sequence, packet.first(n / 2), packet.subspan(n / 2));
      break;
    }
    case 2:
    case 3:
      // A burst of `length` + 1 consecutive real frames at once: the buffers reach their bound.
      for (size_t k = 0; k <= length; ++k) {
        const auto s = static_cast<std::uint16_t>(sequence + k);
        if (op % 6 == 2)
          p.voice.insert_voice(s, false, op & 0x40, packets.voice, p.clock);
        else
          p.stream.insert_stream(s, packets.stream, packets.stream);
      }
      break;
    case 4: {
      // Up to 32 consecutive real frames of both kinds, the clock moving by a frame between
      // them skewed by up to ±12 % (the sender's clock runs fast or slow), playback keeping
      // pace: this drives the drift correction.
      const int skew = static_cast<int8_t>(op & 0xf8) / 8; // -16 .. 15
      for (size_t k = 0; k <= length % 32; ++k) {
        const auto s = static_cast<std::uint16_t>(sequence + k);
        p.voice.insert_voice(s, false, false, packets.voice, p.clock);
        p.stream.insert_stream(static_cast<std::uint16_t>(2 * s), packets.stream, packets.stream);
        p.stream.insert_stream(static_cast<std::uint16_t>(2 * s + 1), packets.stream,
                               packets.stream);
        p.play(static_cast<size_t>(960 + skew * 960 / 128));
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
