// Whatever other members send reaches the playback's jitter buffers: any sequence numbers,
// flags and packet bytes, in any order, must keep every buffer within its bounds and every
// sample a finite number.
#include "client/src/voice/listen/speaker.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "fuzz/fuzz_input.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace tarvi_client::voice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Speaker voice = Speaker::new_voice();
  StreamSpeaker stream;
  std::uint64_t clock = 0;
  std::vector<float> mix(480);
  std::vector<StreamSpeaker::Frame> stereo(480);
  size_t at = 0;
  // Each step: an operation byte, a 16-bit sequence, a packet length byte and the packet.
  while (at + 4 <= size) {
    const uint8_t op = data[at];
    const auto sequence = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
    size_t length = data[at + 3];
    at += 4;
    if (length > size - at)
      length = size - at;
    std::span<const uint8_t> packet(data + at, length);
    at += length;
    switch (op % 4) {
    case 0:
      voice.insert_voice(sequence, op & 0x10, op & 0x20, packet, clock);
      break;
    case 1:
      stream.insert_stream(sequence, packet.first(length / 2), packet.subspan(length / 2));
      break;
    default: {
      std::fill(mix.begin(), mix.end(), 0.0f);
      voice.play_into(mix, clock);
      std::fill(stereo.begin(), stereo.end(), StreamSpeaker::Frame{0.0f, 0.0f});
      stream.play_stream(stereo);
      clock += 480;
      for (float x : mix)
        FUZZ_CHECK(std::isfinite(x));
      for (const auto& f : stereo)
        FUZZ_CHECK(std::isfinite(f[0]) && std::isfinite(f[1]));
    }
    }
    FUZZ_CHECK(voice.buffered() <= 100);
    FUZZ_CHECK(stream.buffered() <= 100);
    FUZZ_CHECK(voice.lateness().size() <= 50);
  }
  return 0;
}
