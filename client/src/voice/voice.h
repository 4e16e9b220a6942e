#pragma once
// The session's side of the voice engine: who is in which voice room, who is talking, and the
// "sound" thread that runs while the own member is in a voice room. Touched only on the
// "network" thread.
#include "client/src/core/event.h"
#include "client/src/core/settings.h"
#include "client/src/voice/audio_backend.h"
#include "client/src/voice/sound_shared.h"
#include "client/src/voice/voice_command.h"
#include "common/src/wire/messages.h"
#include "platform/src/thread/owned_thread.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace tarvi_client::voice {

// How long the end of a "sound" thread is waited for: closing a device may hang in the sound
// server, and the wait holds up the thread "network".
inline constexpr std::chrono::milliseconds SOUND_JOIN_LIMIT{500};

// The session's handle of a running "sound" thread; dropping it stops the thread and waits for
// it to close its devices (at most SOUND_JOIN_LIMIT).
class SoundHandle {
public:
  SoundHandle(VoiceCommandSender commands, std::shared_ptr<SoundShared> shared,
              tarvi::platform::OwnedThread thread)
      : commands(std::move(commands)), shared(std::move(shared)), thread_(std::move(thread)) {}
  SoundHandle(const SoundHandle&) = delete;
  SoundHandle& operator=(const SoundHandle&) = delete;
  ~SoundHandle() {
    commands.send(VoiceCommand{VoiceCommand::Stop{}});
    thread_.stop_and_join();
  }

  VoiceCommandSender commands;
  std::shared_ptr<SoundShared> shared;

private:
  tarvi::platform::OwnedThread thread_;
};

// Sends the engine's news to the UI as Event::Talking and Event::SoundProblem.
class EventVoiceEvents : public VoiceEvents {
public:
  explicit EventVoiceEvents(app::EventSender events) : events_(std::move(events)) {}
  void talking(std::uint16_t peer, bool on) override;
  void sound_problem(std::string text) override;

private:
  app::EventSender events_;
};

class Voice {
public:
  using Clock = std::chrono::steady_clock;

  Voice(std::shared_ptr<VoiceLink> connection, app::EventSender events, app::Audio audio,
        std::shared_ptr<AudioBackend> backend = pulse_backend());

  // After a member record was added, changed room or was removed (never for Welcome).
  void member_changed(std::uint16_t peer);
  void forget_talker(std::uint16_t peer);
  void set_watched_sound(std::shared_ptr<StreamSpeaker> sound);
  // Passes a command to the running thread, if any.
  void command(VoiceCommand command);

  std::optional<SoundHandle> sound;
  app::Audio audio;
  std::shared_ptr<VoiceLink> connection;
  app::EventSender events;
  std::map<std::uint16_t, tarvi_common::wire::Member> members;
  std::map<std::uint16_t, Clock::time_point> talkers;
  std::optional<std::uint16_t> my_peer;
  bool muted = false;
  bool deafened = false;

private:
  void start_thread();

  std::shared_ptr<AudioBackend> backend_;
  std::shared_ptr<VoiceEvents> voice_events_;
};

} // namespace tarvi_client::voice
