/*
 * Keeps a signal until one wait takes it; signals sent before that merge into one.
 */
#include "common/src/video/wake_event.h"

namespace tarvi_common::video {

void WakeEvent::signal() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

bool WakeEvent::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate catches an earlier signal at once and ignores spurious wake-ups.
  if (!cv_.wait_for(lock, timeout, [&] { return signalled_; }))
    return false;
  signalled_ = false;
  return true;
}

std::shared_ptr<WakeEvent> make_wake_event() {
  return std::make_shared<WakeEvent>();
}

} // namespace tarvi_common::video
