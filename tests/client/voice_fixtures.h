/*
 * Builds sine tones at 48 kHz, encodes them as a run of voice packets and measures the level of
 * samples.
 */
#pragma once
// Small helpers for the voice tests: tones and their Opus packets.
#include "client/src/voice/codec/opus_codec.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace voice_test {

// n counts samples per channel, so 960 in stereo returns 1920 interleaved values. start shifts the
// phase: a call with start 960 continues the wave where the first 960 samples ended, without a
// click between packets.
inline std::vector<float> tone(std::size_t n, double hz, float amplitude, std::size_t start = 0,
                               std::size_t channels = 1) {
  std::vector<float> out(n * channels);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] =
          amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(start + i) / 48000.0));
  return out;
}

// Twenty-millisecond packets of one continuous tone.
inline std::vector<std::vector<std::uint8_t>> voice_packets(std::size_t count, double hz = 220.0,
                                                            float amplitude = 0.3f) {
  auto enc = tarvi_client::voice::make_voice_encoder();
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t k = 0; k < count; ++k)
    out.push_back(
        tarvi_client::voice::encode(enc.get(), tone(960, hz, amplitude, k * 960), 960, 506));
  return out;
}

// No samples give 0 instead of a division by zero.
inline double rms(const float* s, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

} // namespace voice_test
