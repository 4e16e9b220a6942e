/*
 * Starts the "sound" thread when the own member appears in `members` and drops it when that entry
 * is gone. While the thread runs, commands reach it through its queue, and speakers and the
 * watched stream's sound through `SoundShared` under that part's own lock. A change of another
 * member just forgets that member's talking mark and speaker.
 */
#include "client/src/voice/voice.h"

#include "client/src/voice/sound_thread.h"
#include "platform/src/log.h"

namespace tarvi_client::voice {

void EventVoiceEvents::talking(std::uint16_t peer, bool on) {
  events_.send(app::Event(app::Event::Talking{peer, on}));
}

void EventVoiceEvents::sound_problem(std::string text) {
  events_.send(app::Event(app::Event::SoundProblem{std::move(text)}));
}

Voice::Voice(std::shared_ptr<VoiceLink> link, app::EventSender event_sender, app::Audio a,
             std::shared_ptr<AudioBackend> backend)
    : audio(std::move(a)), connection(std::move(link)), events(std::move(event_sender)),
      backend_(std::move(backend)), voice_events_(std::make_shared<EventVoiceEvents>(events)) {}

void Voice::forget_talker(std::uint16_t peer) {
  if (talkers.erase(peer))
    events.send(app::Event(app::Event::Talking{peer, false}));
}

void Voice::member_changed(std::uint16_t peer) {
  if (my_peer && *my_peer == peer) {
    // `forget_talker` erases the entry it is given, so the loop reads `begin()` afresh each time
    // and ends with an empty map.
    while (!talkers.empty())
      forget_talker(talkers.begin()->first);
    const bool present = members.contains(peer);
    if (!sound) {
      if (present)
        start_thread();
      return;
    }
    if (present) {
      // The thread runs on through a change of room; the old room's speakers must not.
      std::lock_guard lock(sound->shared->speakers_lock);
      sound->shared->speakers.map.clear();
    } else {
      sound.reset();
    }
    return;
  }
  forget_talker(peer);
  if (sound) {
    std::lock_guard lock(sound->shared->speakers_lock);
    sound->shared->speakers.map.erase(peer);
  }
}

void Voice::set_watched_sound(std::shared_ptr<StreamSpeaker> watched) {
  if (!sound)
    return;
  // Declared outside the locked scope, so that a last reference to the old speaker is let go after
  // the unlock.
  std::shared_ptr<StreamSpeaker> old;
  // Read before the move below empties `watched`.
  const bool plays = watched != nullptr;
  {
    std::lock_guard lock(sound->shared->watched_sound_lock);
    old = std::exchange(sound->shared->watched_sound, std::move(watched));
  }
  if (plays)
    sound->shared->speakers_rest->wake();
}

void Voice::command(VoiceCommand c) {
  if (sound)
    sound->commands.send(std::move(c));
}

void Voice::start_thread() {
  auto shared = std::make_shared<SoundShared>(connection, voice_events_, my_peer.value_or(0));
  auto [sender, receiver] = VoiceCommandQueue::make();
  // The body holds what it uses, so a thread let go after the bounded wait keeps it alive.
  auto body = std::make_shared<SoundThread>(std::move(receiver), sender, shared, audio, muted,
                                            deafened, backend_);
  auto thread =
      tarvi::platform::OwnedThread::start("sound", SOUND_JOIN_LIMIT, [body](std::stop_token stop) {
        run_sound_thread_until(std::move(*body), std::move(stop));
      });
  // `sound` stays empty on failure, so the next change of the own member tries again.
  if (!thread) {
    tarvi::log::target("tarvi_client::voice")
        ->warn("can't start a thread for sound: {}", thread.error().text());
    return;
  }
  sound.emplace(std::move(sender), std::move(shared), std::move(*thread));
}

} // namespace tarvi_client::voice
