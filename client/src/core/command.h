#pragma once
// Commands from the UI thread to the network side, and the ends of their queue.
#include "client/src/core/queue.h"
#include "client/src/core/settings.h"
#include "common/src/net/fingerprint.h"
#include "common/src/wire/messages.h"
#include "screen/src/capture/capture_source.h"
#include "screen/src/watch/stage_shared.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvi_client::app {

// What the log-in form asks the network task to connect with.
struct ConnectRequest {
  std::string address;                     // as the log-in form cleaned it
  Audio audio;                             // the audio settings at the time of the request
  tarvi_common::wire::ClientMessage hello; // LogIn or SignUp, written first
  std::optional<tarvi_common::net::Fingerprint> known; // stored for this address, if any
};

struct Command {
  struct Connect {
    ConnectRequest request;
  };
  struct Trust {};
  struct Send {
    tarvi_common::wire::ClientMessage message;
  };
  struct SetAudio {
    Audio audio;
  };
  struct Share {
    tarvi_screen::capture::CaptureSource source;
    std::string title;
    uint32_t fps = 0;     // pictures per second
    uint32_t bitrate = 0; // bits per second
    bool sound = false;
  };
  struct StopSharing {};
  struct Watch {
    tarvi_screen::watch::StageSharedHandle stage;
    uint64_t window = 0; // system handle of the stage's picture window
    tarvi_common::wire::Quality quality;
    bool sound = false;
    uint16_t sharer = 0; // peer id
  };
  struct StopWatching {};
  struct SetWatchVolume {
    float volume = 1.0f;
  };
  struct StageChanged {};
  struct LogOut {};
  struct Quit {};

  // In this order; a variant's index is its number.
  using Variant = std::variant<Connect, Trust, Send, SetAudio, Share, StopSharing, Watch,
                               StopWatching, SetWatchVolume, StageChanged, LogOut, Quit>;
  Variant value;

  // Defined in the class body, where the nested types are complete.
  Command() : value(Connect{}) {}
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, Command>)Command(T&& v)
      : value(std::forward<T>(v)) {}
};

using CommandSender = Sender<Command>;
using CommandReceiver = Receiver<Command>;

} // namespace tarvi_client::app
