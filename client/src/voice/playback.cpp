/*
 * Fills one period of the speakers stream and decides when the stream may rest. The voices are
 * mixed in mono under the speakers' lock, widened to stereo for the watched sound, limited, and
 * written to the device. The shared clock moves on by one period after the voices have played, and
 * a rest is made up for at the start of the next period.
 */
#include "client/src/voice/playback.h"

#include "client/src/voice/listen/conceal.h"

#include <algorithm>

namespace tarvi_client::voice {
namespace {

bool nothing_to_play(const Speakers& speakers) {
  return std::ranges::all_of(speakers.map, [](const auto& entry) {
    const Speaker& s = entry.second;
    return s.state() == Speaker::State::Idle && s.buffered() == 0 && s.queued() == 0;
  });
}

std::uint64_t frames_in(std::chrono::steady_clock::duration d) {
  // 48 samples to a millisecond: 20,000 µs give 960. A negative duration gives 0 instead of a huge
  // unsigned number.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  return us > 0 ? static_cast<std::uint64_t>(us) * 48 / 1000 : 0;
}

} // namespace

std::uint64_t Speakers::at(std::chrono::steady_clock::time_point now) const {
  if (!resting_since || rest_period == 0)
    return clock;
  const std::uint64_t passed = frames_in(now - *resting_since);
  // With a period of 480, 700 passed samples are below 720 and add nothing, while 1000 add two
  // whole periods, 960.
  if (passed < rest_period * 3 / 2)
    return clock;
  return clock + passed / rest_period * rest_period;
}

void on_playback_data(PlaybackState& state, std::span<float> out) {
  SoundShared& shared = *state.shared;
  const std::size_t channels = std::max<std::uint16_t>(state.channels, 1);
  const std::size_t frames = out.size() / channels;
  state.mix.assign(frames, 0.0f);
  bool idle = false;
  {
    std::lock_guard lock(shared.speakers_lock);
    Speakers& speakers = shared.speakers;
    if (speakers.resting_since) {
      // The clock catches up before anything is mixed, so that it agrees with the stamps that
      // frames got from at() during the rest.
      speakers.clock = speakers.at(std::chrono::steady_clock::now());
      speakers.resting_since.reset();
    }
    for (auto& [peer, speaker] : speakers.map)
      speaker.play_into(state.mix, speakers.clock);
    speakers.clock += frames;
    idle = nothing_to_play(speakers);
  }
  state.stereo.resize(frames);
  for (std::size_t i = 0; i < frames; ++i)
    state.stereo[i] = {state.mix[i], state.mix[i]};
  {
    std::lock_guard lock(shared.watched_sound_lock);
    if (shared.watched_sound) {
      // A watched sound keeps the stream awake even while it is silent.
      idle = false;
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
      // Channels past the second are left as they came.
      out[i * channels] = l;
      out[i * channels + 1] = r;
    }
  }
  shared.echo.append(state.mix);

  // Silence for a while and nothing buffered: the stream may rest until something arrives.
  state.idle_periods = idle ? state.idle_periods + 1 : 0;
  if (state.idle_periods >= PLAYBACK_IDLE_PERIODS_BEFORE_REST) {
    state.idle_periods = 0;
    {
      std::lock_guard lock(shared.speakers_lock);
      shared.speakers.resting_since = std::chrono::steady_clock::now();
      shared.speakers.rest_period = frames;
    }
    shared.echo.rest();
    shared.speakers_rest->rest();
  }
}

} // namespace tarvi_client::voice
