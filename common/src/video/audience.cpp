/*
 * Adds, updates and removes viewers under the audience's mutex, then signals the wake event so
 * that the waiting thread looks at the list again.
 */
#include "common/src/video/audience.h"

#include <algorithm>

namespace tarvi_common::video {

void watch_requested(Audience& audience, uint16_t peer, const wire::Quality& wish, bool sound) {
  {
    std::lock_guard lock(audience.mutex);
    if (Viewer* v = audience.find(peer)) {
      v->wish = wish;
      v->sound = sound;
    } else {
      Viewer& added = audience.viewers.emplace_back();
      added.peer = peer;
      added.wish = wish;
      added.sound = sound;
    }
  }
  // The lock is already released here, so the woken thread need not wait for it. `wake` may be
  // null.
  if (audience.wake)
    audience.wake->signal();
}

void watch_ended(Audience& audience, uint16_t peer) {
  {
    std::lock_guard lock(audience.mutex);
    std::erase_if(audience.viewers, [&](const Viewer& v) { return v.peer == peer; });
  }
  if (audience.wake)
    audience.wake->signal();
}

} // namespace tarvi_common::video
