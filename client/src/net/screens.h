#pragma once
// The session's record of the running share and watch: the threads it started, and what it
// needs to start them (the connection, the event queue, the outbox and the own peer id).
#include "client/src/core/event.h"
#include "client/src/voice/stream/stream_speaker.h"
#include "common/src/net/connection.h"
#include "common/src/wire/messages.h"
#include "platform/src/thread/owned_thread.h"
#include "screen/src/capture/capture_source.h"
#include "screen/src/share/share_handle.h"
#include "screen/src/watch/watch_queue.h"

#include <memory>
#include <optional>
#include <thread>

namespace tarvi_client::net {

// A running thread "shared sound". Dropping it asks the thread to stop and waits for its end;
// the wait is bounded, since the sound server's library may hang in connecting.
struct SharedSoundThread {
  tarvi_screen::capture::CaptureSource source;
  tarvi::platform::OwnedThread thread;
};

// The share's records as the session keeps them: the only strong reference. The thread
// "shared sound" holds a weak one through the sound coder.
struct ShareRecords;

// Dropping it ends the share: the thread "share" is asked to stop and waited for (first, as it
// is declared last), then the sound thread, then the records go.
struct RunningShare {
  std::optional<SharedSoundThread> sound;
  std::shared_ptr<ShareRecords> handle;
  std::jthread thread;
};

// The running watch: the thread "watch", the sending end of its queue, the watched share's
// sound and whom it watches. Dropping it stops the thread and waits for its end (at most
// WATCH_JOIN_LIMIT, as one picture's decoding cannot be cut short).
class WatchHandle {
public:
  WatchHandle(uint16_t sharer, tarvi_screen::watch::WatchSender queue,
              std::shared_ptr<voice::StreamSpeaker> sound)
      : sharer(sharer), queue(std::move(queue)), sound(std::move(sound)) {}
  WatchHandle(WatchHandle&&) noexcept = default;
  WatchHandle& operator=(WatchHandle&& other) noexcept {
    if (this != &other) {
      end();
      sharer = other.sharer;
      queue = std::move(other.queue);
      sound = std::move(other.sound);
      thread = std::move(other.thread);
    }
    return *this;
  }
  ~WatchHandle() { end(); }

  uint16_t sharer = 0;
  tarvi_screen::watch::WatchSender queue;
  std::shared_ptr<voice::StreamSpeaker> sound;
  tarvi::platform::OwnedThread thread;

private:
  // The stop first, so that the pictures still queued are not decoded; closing the queue wakes
  // a thread that waits for shards.
  void end() {
    thread.request_stop();
    queue = tarvi_screen::watch::WatchSender();
    thread.stop_and_join();
  }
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
