#pragma once
// The speakers stream's data callback: mixes every speaker and the watched share's sound,
// limits, writes the device buffer and keeps the played mix as the echo reference.
#include "client/src/voice/sound_shared.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvi_client::voice {

// Periods of silence, with nothing buffered, after which the speakers stream rests.
inline constexpr std::uint32_t PLAYBACK_IDLE_PERIODS_BEFORE_REST = 20;

struct PlaybackState {
  std::shared_ptr<SoundShared> shared;
  std::uint16_t channels = 2;
  std::vector<float> mix;
  std::vector<StreamSpeaker::Frame> stereo;
  std::uint32_t idle_periods = 0;
};

// `out` is `frames` × `channels` interleaved samples, silent on entry. After a while of silence
// with nothing to play, it lets the stream rest (SoundShared::speakers_rest).
void on_playback_data(PlaybackState& state, std::span<float> out);

} // namespace tarvi_client::voice
