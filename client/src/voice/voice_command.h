#pragma once
// Messages to the "sound" thread.
#include "client/src/core/settings.h"
#include "client/src/voice/command_queue.h"
#include "platform/src/audio/stream_error.h"

#include <variant>

namespace tarvi_client::voice {

enum class AudioDirection : std::uint8_t { Microphone, Speakers };

// "Microphone" or "Speakers", as log lines show it.
const char* direction_name(AudioDirection d);
// "microphone" or "speakers", as the user's texts say it.
const char* direction_word(AudioDirection d);

struct VoiceCommand {
  struct State {
    bool muted = false;
    bool deafened = false;
  };
  struct Settings {
    app::Audio audio;
  };
  struct StreamFailed {
    tarvi::audio::StreamError error;
    AudioDirection direction = AudioDirection::Microphone;
  };
  struct Stop {};

  std::variant<State, Settings, StreamFailed, Stop> value;
};

using VoiceCommandQueue = CommandQueue<VoiceCommand>;
using VoiceCommandSender = VoiceCommandQueue::Sender;
using VoiceCommandReceiver = VoiceCommandQueue::Receiver;

} // namespace tarvi_client::voice
