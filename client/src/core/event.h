#pragma once
// Events from the network side and the media threads to the UI thread, and the ends of their
// queue.
#include "client/src/core/queue.h"
#include "common/src/net/fingerprint.h"
#include "common/src/video/share_status.h"
#include "common/src/wire/messages.h"
#include "screen/src/watch/watch_status.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvi_client::app {

struct Event {
  // No fingerprint is stored for the server: the user is asked.
  struct FirstVisit {
    tarvi_common::net::Fingerprint fingerprint;
  };
  // Every server message but Refused, as it came.
  struct Server {
    tarvi_common::wire::ServerMessage message;
  };
  struct Talking {
    uint16_t peer = 0;
    bool talking = false;
  };
  struct SoundProblem {
    std::string text;
  };
  struct Sharing {
    tarvi_common::video::ShareStatus status;
  };
  // How many members watch the own share.
  struct Viewers {
    uint64_t count = 0;
  };
  struct Watching {
    uint16_t sharer = 0;
    tarvi_screen::watch::WatchStatus status;
  };
  // Connecting failed or a session ended with an error.
  struct Ended {
    std::string text;
  };

  // In this order; a variant's index is its number.
  using Variant =
      std::variant<FirstVisit, Server, Talking, SoundProblem, Sharing, Viewers, Watching, Ended>;
  Variant value;

  // Defined in the class body, where the nested types are complete.
  Event() : value(FirstVisit{}) {}
  template <typename T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, Event>)Event(T&& v)
      : value(std::forward<T>(v)) {}
};

using EventSender = Sender<Event>;
using EventReceiver = Receiver<Event>;

} // namespace tarvi_client::app
