#include "client/src/voice/playback.h"

#include "client/src/voice/listen/conceal.h"

namespace tarvi_client::voice {

void on_playback_data(PlaybackState& state, std::span<float> out) {
  SoundShared& shared = *state.shared;
  const std::size_t channels = std::max<std::uint16_t>(state.channels, 1);
  const std::size_t frames = out.size() / channels;
  state.mix.assign(frames, 0.0f);
  {
    std::lock_guard lock(shared.speakers_lock);
    for (auto& [peer, speaker] : shared.speakers.map)
      speaker.play_into(state.mix, shared.speakers.clock);
    shared.speakers.clock += frames;
  }
  state.stereo.resize(frames);
  for (std::size_t i = 0; i < frames; ++i)
    state.stereo[i] = {state.mix[i], state.mix[i]};
  {
    std::lock_guard lock(shared.watched_sound_lock);
    if (shared.watched_sound) {
      std::lock_guard speaker_lock(shared.watched_sound->lock);
      shared.watched_sound->play_stream(state.stereo);
    }
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = limit(state.stereo[i][0]);
    const float r = limit(state.stereo[i][1]);
    state.mix[i] = (l + r) / 2.0f;
    if (channels == 1) {
      out[i] = state.mix[i];
    } else {
      out[i * channels] = l;
      out[i * channels + 1] = r;
    }
  }
  shared.echo.append(state.mix);
}

} // namespace tarvi_client::voice
