#pragma once
// An event that resets itself when a waiter wakes: signalling it wakes the thread "share" from
// its wait for viewers or pictures.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarvi_common::video {

class WakeEvent {
public:
  void signal();
  // True when the event was signalled (and is now reset), false after the timeout.
  bool wait_for(std::chrono::milliseconds timeout);

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false; // guarded by mutex_
};

// A new event, not signalled, shared by everybody who may signal or wait on it.
std::shared_ptr<WakeEvent> make_wake_event();

} // namespace tarvi_common::video
