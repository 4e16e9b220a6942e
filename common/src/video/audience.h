#pragma once
// The viewers of the own share: what each asked for and reported, and the key-picture state
// the packetizer keeps for them.
#include "common/src/video/wake_event.h"
#include "common/src/wire/messages.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvi_common::video {

struct Viewer {
  // Newest picture up to which the key wish and undecodable range were acted on.
  std::optional<uint32_t> handled_through;
  uint32_t key_number = 0; // meaningful while key_time is set
  std::optional<std::chrono::steady_clock::time_point> key_time;
  std::optional<std::pair<uint32_t, uint32_t>> undecodable; // first, last
  bool wants_key = false;
  uint64_t clean_shards = 0;      // delivered since the last report that showed loss
  uint64_t unreported_shards = 0; // sent since the last report
  float loss = 0;                 // smoothed fraction of lost shards
  std::optional<float> reported_loss;
  std::optional<std::pair<uint32_t, uint32_t>> reported_delay; // delay in µs, rate in kbit/s
  wire::Quality wish;
  bool sound = false;
  bool joined = false;
  uint8_t layer = 0; // meaningful once joined
  uint16_t peer = 0;
};

struct Audience {
  explicit Audience(std::shared_ptr<WakeEvent> wake_event) : wake(std::move(wake_event)) {}

  std::shared_ptr<WakeEvent> wake;
  std::mutex mutex;            // guards viewers
  std::vector<Viewer> viewers; // in the order viewers first asked to watch

  // The viewer with this peer id; call with the mutex held.
  Viewer* find(uint16_t peer);
  // The same, trying the index where it was found last first; `hint` is updated. The list
  // changes rarely, so a caller that looks up the same peer each pass finds it at once.
  Viewer* find(uint16_t peer, size_t& hint);
};

// A watch request: a peer already listed keeps its place and takes the newer wish and sound;
// a new one is appended. Wakes the thread "share".
void watch_requested(Audience& audience, uint16_t peer, const wire::Quality& wish, bool sound);
// A watch end: removes every viewer with that peer id (the others keep their order) and wakes
// the thread "share".
void watch_ended(Audience& audience, uint16_t peer);

inline Viewer* Audience::find(uint16_t peer) {
  for (auto& v : viewers)
    if (v.peer == peer)
      return &v;
  return nullptr;
}

inline Viewer* Audience::find(uint16_t peer, size_t& hint) {
  if (hint < viewers.size() && viewers[hint].peer == peer)
    return &viewers[hint];
  for (size_t i = 0; i < viewers.size(); ++i)
    if (viewers[i].peer == peer) {
      hint = i;
      return &viewers[i];
    }
  return nullptr;
}

} // namespace tarvi_common::video
