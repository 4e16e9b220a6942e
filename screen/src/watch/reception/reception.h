#pragma once
// What the watching side decides on top of the shard collector, once per pass of the thread
// "watch": which pictures are overdue and which shards to ask for again, when to give pictures
// up, and what the viewer report tells the sharer and how often. Times are µs since the watch
// started, taken once per step by the caller.
#include "common/src/datagram/datagram_link.h"
#include "common/src/video/shard_collector.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvi_screen::watch::reception {

// Overdue by this much past its deadline, a picture's shards are asked for.
inline constexpr int64_t OVERDUE_US = 1'500;
inline constexpr uint32_t MOST_REQUESTS = 5;
inline constexpr int64_t QUEUE_PATIENCE_US = 1'500'000;
inline constexpr int64_t REPORT_IDLE_US = 250'000;
inline constexpr int64_t REPORT_BUSY_US = 50'000;
inline constexpr int64_t REPORT_FAST_US = 5'000;

// What the last report said, to tell a changed need from a repeated one.
struct ReportSummary {
  bool has_undecodable = false;
  uint32_t first = 0;
  uint32_t last = 0;
  bool wants_key = false;
  bool operator==(const ReportSummary&) const = default;
};

struct Reception {
  Reception(std::chrono::steady_clock::time_point started, uint16_t own_peer, uint16_t sharer)
      : collector(started), own_peer(own_peer), sharer(sharer) {}

  tarvi_common::video::ShardCollector collector; // the queue, offsets, byte counts, timing
  uint16_t own_peer = 0;
  uint16_t sharer = 0;
  int64_t last_report_at = 0;
  std::optional<ReportSummary> last_report; // none until the first report
  // The start of the received-rate measurement once a report went out; before that the
  // arrival of the first first-time shard, which the collector keeps.
  std::optional<int64_t> rate_start;
  float last_loss = 0;

  tarvi_common::video::PictureQueue& queue() { return collector.queue; }
  const tarvi_common::video::PictureQueue& queue() const { return collector.queue; }
  // The layer byte the datagrams carry: 0 before a layer is chosen.
  uint8_t layer() const { return collector.layer.value_or(0); }
  // Twice the sharer's half round trip, 0 before its first timing datagram.
  int64_t sharer_rtt() const {
    return collector.timing ? 2 * int64_t{collector.timing->half_rtt_us} : 0;
  }
  // Takes the bytes of every shard since the last call, for the statistics.
  uint64_t take_period_bytes() { return std::exchange(collector.total_bytes, 0); }
  // Forgets what was decoded and every queued picture, as after a failed watch attempt.
  void forget_decoding() { collector.queue.restart(); }
};

// Finds overdue pictures and asks the sharer for their missing shards.
void request_resends(Reception& r, tarvi_common::datagram::DatagramLink& link, int64_t now);

// Sends a viewer report when one is due.
void maybe_report(Reception& r, tarvi_common::datagram::DatagramLink& link, int64_t now);
// How long the watch thread may sleep before it must look again: 1 ms while pictures wait,
// 0 before the first report, else until the report interval has passed.
std::chrono::microseconds longest_sleep(const Reception& r, int64_t now);

// The link's round-trip time in µs.
int64_t rtt_us(const tarvi_common::datagram::DatagramLink& link);

} // namespace tarvi_screen::watch::reception
