#pragma once
// The "sound" thread: keeps the speakers and the microphone open as the mute and deafen state
// and the audio settings say, and tells the UI what is wrong with them.
#include "client/src/core/settings.h"
#include "client/src/voice/audio_backend.h"
#include "client/src/voice/sound_shared.h"
#include "client/src/voice/voice_command.h"
#include "platform/src/error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvi_client::voice {

struct SoundThread {
  using Clock = std::chrono::steady_clock;

  SoundThread(VoiceCommandReceiver commands, VoiceCommandSender command_sender,
              std::shared_ptr<SoundShared> shared, app::Audio audio, bool muted, bool deafened,
              std::shared_ptr<AudioBackend> backend);

  VoiceCommandReceiver commands;
  VoiceCommandSender command_sender;
  std::unique_ptr<OpenStream> microphone;
  std::unique_ptr<OpenStream> speakers;
  std::string problem;
  app::Audio audio;
  std::optional<Clock::time_point> microphone_closed_at;
  std::shared_ptr<SoundShared> shared;
  bool muted = false;
  bool deafened = false;
  std::shared_ptr<AudioBackend> backend;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

inline constexpr std::chrono::seconds DEVICE_RETRY{2};

// The start of a turn of the sound thread: closes the speakers while deafened or opens them
// when closed, closes the microphone while muted or deafened or opens it when closed, then
// reports the problem text if it changed. Returns how long to wait for a command before trying
// again (DEVICE_RETRY after a failed opening); none to wait without limit.
std::optional<std::chrono::seconds> open_or_close_devices(SoundThread& t);
// Obeys one command; false for Stop.
bool handle_command(SoundThread& t, VoiceCommand command);
// Closes the microphone (ending an open burst) and the speakers.
void finish_sound(SoundThread& t);
// Turns until Stop, the closing of the command queue or a stop request (looked at between
// turns; the owner sends Stop as well, which wakes the wait).
void run_sound_thread_until(SoundThread t, std::stop_token stop);
void run_sound_thread(SoundThread t);

// Opens the chosen or default device of a direction, with the user's text on failure.
std::expected<std::unique_ptr<OpenStream>, tarvi::Error> open_audio_device(SoundThread& t,
                                                                           AudioDirection d);
tarvi::Error device_error_text(const char* word, const tarvi::audio::StreamError& error);
void on_stream_error(const VoiceCommandSender& sender, AudioDirection direction,
                     const tarvi::audio::StreamError& error);
std::expected<std::unique_ptr<OpenStream>, tarvi::audio::StreamError>
build_capture_stream(SoundThread& t, const tarvi::audio::Device& device, std::uint16_t channels,
                     std::uint32_t rate);
void stop_talking(SoundThread& t);

} // namespace tarvi_client::voice
