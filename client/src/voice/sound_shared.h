#pragma once
// What the "sound" thread, the session and the two device threads share. Lock order where two
// are held: talk before the echo reference's; watched_sound before the watched speaker's own.
#include "client/src/core/voice_link.h"
#include "client/src/voice/echo_reference.h"
#include "client/src/voice/listen/speaker.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "client/src/voice/talk/talk_state.h"
#include "platform/src/audio/stream.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvi_client::voice {

struct Speakers {
  std::map<std::uint16_t, Speaker> map;
  std::uint64_t clock = 0; // output frames played since the record was made
  // While the speakers stream rests (nothing to play), the clock goes on in time: set at the end
  // of the last period played, with that period's length.
  std::optional<std::chrono::steady_clock::time_point> resting_since;
  std::uint64_t rest_period = 0;

  // The clock as a frame arriving at `now` is stamped with. While resting, it steps a period at
  // each period boundary, as a running stream's would; the first period after the rest plays
  // from where it stands, so arrival offsets before and after a rest agree. A rest shorter than
  // a period and a half counts as none: the next period may come a little late.
  std::uint64_t at(std::chrono::steady_clock::time_point now) const;
};

struct SoundShared {
  SoundShared(std::shared_ptr<VoiceLink> link, std::shared_ptr<VoiceEvents> events,
              std::uint16_t own_peer)
      : connection(std::move(link)), events(std::move(events)), own_peer(own_peer) {}

  const std::shared_ptr<VoiceLink> connection;
  const std::shared_ptr<VoiceEvents> events;

  std::mutex speakers_lock; // guards speakers
  Speakers speakers;

  std::mutex watched_sound_lock; // guards watched_sound (the speaker has a lock of its own)
  std::shared_ptr<StreamSpeaker> watched_sound;

  EchoReference echo;
  // Lets the speakers stream stop while nothing is to be played; whatever gives the speakers
  // something to play wakes it, after leaving the lock that the playback takes.
  const std::shared_ptr<tarvi::audio::PlaybackRest> speakers_rest =
      std::make_shared<tarvi::audio::PlaybackRest>();

  std::mutex talk_lock; // guards talk; held by the capture callback for a whole packet
  std::optional<TalkState> talk;

  const std::uint16_t own_peer;
  // Whether anybody could hear us; a frame may go out or stay back one frame late.
  std::atomic<bool> may_send{false};
};

// After a voice frame was buffered, outside the speakers' lock. Frames held back by their sender
// come in a row just before its live frame: the speakers wake at the live frame, so that the
// first period they fill finds the whole row.
inline void wake_speakers_for_frame(SoundShared& shared, bool held_back) {
  if (!held_back)
    shared.speakers_rest->wake();
}

} // namespace tarvi_client::voice
