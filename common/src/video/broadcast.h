#pragma once
// The send side of a share: the link to the session's connection, the history of sent
// pictures kept for resends and the budget that resends may use.
#include "common/src/datagram/datagram_link.h"
#include "common/src/video/share_status.h"
#include "common/src/video/shared_bytes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvi_common::video {

// The share's status callback; the record itself belongs to the share side.
using ShareStatusCallback = std::function<void(const tarvi_common::video::ShareStatus&)>;

inline constexpr size_t HISTORY_PICTURES = 512;
inline constexpr uint64_t HISTORY_BYTES = 4'194'304;
inline constexpr uint64_t RESEND_BUDGET = 131'072;

// One coded picture of one layer as it went out.
struct SentPicture {
  std::vector<std::optional<SharedBytes>> datagrams; // by shard index, header included
  uint64_t bytes = 0;                                // of the kept datagrams
  std::optional<uint16_t> originals;                 // once a header carried the count
  uint32_t number = 0;
  bool key = false;
  uint8_t layer = 0;
};

struct SendHistory {
  std::deque<SentPicture> pictures; // oldest first
  uint64_t held_bytes = 0;
  uint64_t resend_budget = RESEND_BUDGET; // never above RESEND_BUDGET
};

class Broadcast {
public:
  Broadcast(uint16_t own_peer, std::shared_ptr<datagram::DatagramLink> link,
            ShareStatusCallback status);

  const std::chrono::steady_clock::time_point created; // origin of the shards' send times
  const std::shared_ptr<datagram::DatagramLink> link;
  const ShareStatusCallback status;
  const uint16_t own_peer;
  std::atomic<uint8_t> next_layer{0}; // taken by each new rendition, wrapping

  std::mutex history_mutex; // guards history
  SendHistory history;
};

// Drops the kept pictures of a layer: a new rendition that takes the number of an ended one
// starts its picture numbers again, and its shards must not land in the old pictures.
void forget_layer(Broadcast& broadcast, uint8_t layer);

// Keeps a valid shard datagram for resends, then sends any datagram through the link.
void queue_datagram(Broadcast& broadcast, const SharedBytes& datagram);

} // namespace tarvi_common::video
