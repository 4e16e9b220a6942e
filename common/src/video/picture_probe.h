#pragma once
// Where each picture of a share is, step by step from its capture to its showing, for
// measuring the time of each step (the glass-to-glass bench installs an observer). With none
// installed a step costs one relaxed atomic load.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarvi_common::video {

enum class PictureStep : uint8_t {
  Captured, // sharer: the picture was read and copied (numbered as the next coded picture)
  Coded,    // sharer: the encoder gave its bytes
  Sent,     // sharer: its shards, recovery included, went to the link
  Arrived,  // watcher: the shard that completed it arrived
  Taken,    // watcher: the decoder starts on it
  Decoded,  // watcher: the decoder gave it
  Shown,    // watcher: the swap that shows it returned
};

using PictureProbe = void (*)(PictureStep step, uint32_t picture,
                              std::chrono::steady_clock::time_point at);

// Test hook: the one process-wide observer; nullptr removes it. The observer is called from
// the sharing, session and watch threads.
void set_picture_probe(PictureProbe probe);

namespace detail {
extern std::atomic<PictureProbe> picture_probe;
}

inline void note_picture_step(PictureStep step, uint32_t picture,
                              std::chrono::steady_clock::time_point at) {
  if (PictureProbe probe = detail::picture_probe.load(std::memory_order_relaxed))
    probe(step, picture, at);
}

} // namespace tarvi_common::video
