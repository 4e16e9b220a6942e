#pragma once
// The session's record of the running share and watch: the threads it started, and what it
// needs to start them (the connection, the event queue, the outbox and the own peer id).
#include "client/src/core/event.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "common/src/net/connection.h"
#include "common/src/wire/messages.h"
#include "screen/src/capture/capture_source.h"
#include "screen/src/share/share_handle.h"
#include "screen/src/watch/watch_queue.h"

#include <atomic>
#include <memory>
#include <optional>

namespace tarvi_client::net {

// A running thread "shared sound"; dropping the handle tells the thread to end.
struct SharedSoundThread {
  tarvi_screen::capture::CaptureSource source;
  std::shared_ptr<std::atomic<bool>> stop;

  SharedSoundThread(tarvi_screen::capture::CaptureSource s, std::shared_ptr<std::atomic<bool>> f)
      : source(s), stop(std::move(f)) {}
  SharedSoundThread(SharedSoundThread&&) = default;
  SharedSoundThread& operator=(SharedSoundThread&& other) {
    end();
    source = other.source;
    stop = std::move(other.stop);
    return *this;
  }
  ~SharedSoundThread() { end(); }

private:
  void end() {
    if (stop)
      stop->store(true);
  }
};

// The share's records as the session keeps them: the only strong reference. The thread
// "shared sound" holds a weak one through the sound coder.
struct ShareRecords;

struct RunningShare {
  std::optional<SharedSoundThread> sound;
  std::shared_ptr<ShareRecords> handle;
};

// The running watch: the sending end of the thread's queue (dropping it ends the thread), the
// watched share's sound and whom it watches.
struct WatchHandle {
  uint16_t sharer = 0;
  tarvi_screen::watch::WatchSender queue;
  std::shared_ptr<voice::StreamSpeaker> sound;
};

struct Screens {
  std::optional<RunningShare> share;
  std::optional<WatchHandle> watch;
  tarvi_common::net::Connection connection;
  app::EventSender events;
  app::Sender<tarvi_common::wire::ClientMessage> outbox;
  uint16_t own_peer = 0; // set by the welcome

  // The congestion-window floor: raised while a share or a watch runs, else normal.
  void set_floor() const;
};

} // namespace tarvi_client::net
