#pragma once
// The reception state of one watch: follows the layer the viewer decodes, files each shard
// under its picture, rebuilds pictures, and keeps the arrival figures for the viewer's reports.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/share_timing_datagram.h"
#include "common/src/video/picture_queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>

namespace tarvi_common::video {

class ShardCollector {
public:
  // held_limit: the bytes the queued pictures may hold together.
  explicit ShardCollector(std::chrono::steady_clock::time_point started,
                          size_t held_limit = QUEUE_HELD_BYTES);

  // One forwarded datagram: its kind, arrival and the bytes after the 3-byte prefix.
  void handle(datagram::DatagramKind kind, std::chrono::steady_clock::time_point arrival,
              std::span<const uint8_t> payload);
  // A shard: header (after the prefix) and payload, arrived `a` µs after the watch started.
  void handle_shard(int64_t a, std::span<const uint8_t> after_prefix);
  void handle_timing(std::span<const uint8_t> after_prefix);

  // Clears the figures that cover one report interval.
  void clear_report();

  PictureQueue queue;
  const std::chrono::steady_clock::time_point started;
  std::optional<uint8_t> layer;            // the current layer
  std::map<uint8_t, uint32_t> newest;      // per layer: the newest picture number seen
  std::optional<int64_t> latest_arrival;   // of the latest accepted shard
  std::optional<int64_t> previous_arrival; // of the accepted shard before it
  uint64_t total_bytes = 0;                // of every shard that passed the checks
  bool shards_since_report = false;

  // One-way offsets (arrival minus send time, relative to the first offset seen), µs.
  std::optional<int32_t> first_offset;
  std::optional<int64_t> window_start;
  std::optional<int64_t> window_min;
  std::optional<int64_t> previous_window_min;
  std::optional<int64_t> report_min_offset;
  uint64_t report_bytes = 0;
  std::optional<int64_t> report_first_arrival;

  uint64_t gap_mean8 = 0; // eight times the running mean inter-arrival gap, µs
  std::optional<datagram::ShareTiming> timing;

private:
  const size_t held_limit_;
  bool choose_layer(const datagram::ShardHeader& h, int64_t a);
  void make_room(const PictureRecord* keep, size_t bytes);
  bool complete(PictureRecord& record);
};

// One look at the watch queue, as picture_from_shards needs it from the queue's owner.
struct WatchPoll {
  enum class Kind { Empty, Datagram, StageChanged, Closed };
  Kind kind = Kind::Empty;
  // For Kind::Datagram: the kind, the arrival and the bytes after the prefix, valid until the
  // next poll.
  datagram::DatagramKind datagram_kind = datagram::DatagramKind::Shard;
  std::chrono::steady_clock::time_point arrival;
  std::span<const uint8_t> payload;
};

// poll(wait) gives the next item of the watch queue, waiting at most `wait` for one (zero:
// only what is already queued).
using WatchPollFn = std::function<WatchPoll(std::chrono::microseconds wait)>;

// What picture_from_shards stopped at.
enum class Collected {
  Nothing = 0,      // no item was waiting any more, or the timeout passed
  StageChanged = 1, // a stage-change item was among those taken
  Closed = 2,       // the session ended the watch
};

// Waits up to `timeout` for the first item, then handles it and every item already waiting.
Collected picture_from_shards(ShardCollector& collector, std::chrono::microseconds timeout,
                              const WatchPollFn& poll);

} // namespace tarvi_common::video
