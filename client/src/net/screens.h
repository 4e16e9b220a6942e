#pragma once
// The session's record of the running watch: the sending end of the thread's queue, the
// watched share's sound and whom it watches. Released with the session, which closes the
// queue and so ends the thread.
#include "client/src/voice/stream/stream_speaker.h"
#include "screen/src/watch/watch_queue.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvi_client::net {

struct WatchHandle {
  tarvi_screen::watch::WatchSender queue;
  std::shared_ptr<voice::StreamSpeaker> sound;
  uint16_t sharer = 0;
};

struct Screens {
  std::optional<WatchHandle> watch;
};

} // namespace tarvi_client::net
