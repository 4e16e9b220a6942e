#include "common/src/video/shard_collector.h"

#include "common/src/video/picture_probe.h"
#include "common/src/video/rebuild_cost.h"
#include "common/src/video/shard_layout.h"

#include <algorithm>
#include <array>

namespace tarvi_common::video {

namespace {
constexpr int64_t OFFSET_WINDOW_US = 5'000'000;
constexpr int64_t LAYER_SILENCE_US = 100'000;
constexpr uint64_t GAP_CAP_US = 80'000;
// The 17 bytes of the shard header that follow the prefix.
constexpr size_t HEADER_AFTER_PREFIX = datagram::SHARD_HEADER_BYTES - datagram::PREFIX_BYTES;
} // namespace

ShardCollector::ShardCollector(std::chrono::steady_clock::time_point started, size_t held_limit)
    : started(started), held_limit_(held_limit) {}

void ShardCollector::handle(datagram::DatagramKind kind,
                            std::chrono::steady_clock::time_point arrival,
                            std::span<const uint8_t> payload) {
  if (kind == datagram::DatagramKind::ShareTiming) {
    handle_timing(payload);
  } else if (kind == datagram::DatagramKind::Shard) {
    const int64_t a =
        std::chrono::duration_cast<std::chrono::microseconds>(arrival - started).count();
    handle_shard(a, payload);
  }
}

void ShardCollector::handle_timing(std::span<const uint8_t> after_prefix) {
  // The reader takes a whole datagram; the prefix's contents do not matter to it.
  std::vector<uint8_t> d(datagram::PREFIX_BYTES, 0);
  d[0] = static_cast<uint8_t>(datagram::DatagramKind::ShareTiming);
  d.insert(d.end(), after_prefix.begin(), after_prefix.end());
  if (auto t = datagram::read_share_timing_datagram(d))
    timing = *t;
}

void ShardCollector::clear_report() {
  shards_since_report = false;
  report_min_offset.reset();
  report_bytes = 0;
  report_first_arrival.reset();
}

bool ShardCollector::choose_layer(const datagram::ShardHeader& h, int64_t a) {
  const auto known = newest.find(h.layer);
  if (layer && *layer == h.layer) {
    if (known == newest.end() || static_cast<int32_t>(h.picture - known->second) > 0)
      newest[h.layer] = h.picture;
    return true;
  }
  if (known != newest.end() && static_cast<int32_t>(h.picture - known->second) <= 0 && layer)
    return false;
  const bool silent = latest_arrival && a - *latest_arrival > LAYER_SILENCE_US;
  if (!(h.distance == 0 || !layer || silent))
    return false;
  layer = h.layer;
  queue.restart();
  newest[h.layer] = h.picture;
  return true;
}

// Drops pictures from the front until `bytes` more fit the bytes the queue may hold; the
// record being filled is never dropped (its shards cannot outgrow the limit alone).
void ShardCollector::make_room(const PictureRecord* keep, size_t bytes) {
  while (queue.held_bytes() + bytes > held_limit_ && !queue.empty() && &queue.front() != keep)
    queue.drop_front(1);
}

// A rebuild's work counts against the bytes the queue may hold while it runs, and only a shard
// that changes what the rebuild would use lets it run again: one rebuild per picture, and none
// while it would cost out of proportion to the shards that arrived.
bool ShardCollector::complete(PictureRecord& record) {
  const CompletionPlan plan = plan_completion(record);
  if (plan.step == CompletionStep::Cut)
    return try_complete(record, queue.decoder, false);
  if (plan.step != CompletionStep::Rebuild)
    return false;
  make_room(&record, plan.work_bytes);
  if (queue.held_bytes() + plan.work_bytes > held_limit_)
    return false;
  ++queue.rebuilds;
  queue.rebuild_work_peak = std::max(queue.rebuild_work_peak, plan.work_bytes);
  return try_complete(record, queue.decoder, true);
}

void ShardCollector::handle_shard(int64_t a, std::span<const uint8_t> after_prefix) {
  // 1. The header and the sizes.
  if (after_prefix.size() < HEADER_AFTER_PREFIX)
    return;
  std::array<uint8_t, datagram::SHARD_HEADER_BYTES> whole{};
  whole[0] = static_cast<uint8_t>(datagram::DatagramKind::Shard);
  std::copy_n(after_prefix.begin(), HEADER_AFTER_PREFIX, whole.begin() + datagram::PREFIX_BYTES);
  const auto header = datagram::read_shard_header(whole);
  if (!header)
    return;
  const datagram::ShardHeader& h = *header;
  const auto payload = after_prefix.subspan(HEADER_AFTER_PREFIX);
  if (!valid_shard(h, payload.size()))
    return;
  const bool resent = (h.flags & datagram::SHARD_RESENT) != 0;

  // 2. Byte counts and one-way offsets.
  total_bytes += after_prefix.size();
  shards_since_report = true;
  if (!resent) {
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(a) - h.time);
    if (!first_offset)
      first_offset = offset;
    const int64_t rel =
        static_cast<int32_t>(static_cast<uint32_t>(offset) - static_cast<uint32_t>(*first_offset));
    if (!window_start || a - *window_start >= OFFSET_WINDOW_US) {
      previous_window_min = window_min;
      window_start = a;
      window_min = rel;
    } else {
      window_min = std::min(*window_min, rel);
    }
    report_min_offset = report_min_offset ? std::min(*report_min_offset, rel) : rel;
    report_bytes += after_prefix.size();
    if (!report_first_arrival)
      report_first_arrival = a;
  }

  // 3. The layer.
  if (!choose_layer(h, a))
    return;
  previous_arrival = latest_arrival;
  latest_arrival = a;

  // 4. The queue position.
  uint32_t base;
  if (!queue.empty())
    base = queue.front().number;
  else
    base = queue.last ? *queue.last + 1 : h.picture;
  int32_t position = static_cast<int32_t>(h.picture - base);
  if (position < 0)
    return;
  if (static_cast<size_t>(position) >= QUEUE_POSITIONS) {
    queue.restart();
    base = h.picture;
    position = 0;
  }
  while (queue.size() <= static_cast<size_t>(position))
    queue.append(base + static_cast<uint32_t>(queue.size()));
  PictureRecord* record = &queue.at(static_cast<size_t>(position));
  const int64_t gap = previous_arrival ? std::max<int64_t>(0, a - *previous_arrival) : 0;

  // 5. Whether it fits what the record knows.
  if (!shard_fits(*record, h, payload.size()))
    return;

  // 6. Store, within the bytes the queue may hold.
  make_room(record, SHARD_BYTES);
  const bool had_shard = !record->placeholder;
  const size_t before = record->held_bytes();
  store_shard(*record, h, payload, a);

  // 7. Inter-arrival gaps.
  if (had_shard && !resent)
    gap_mean8 =
        gap_mean8 - gap_mean8 / 8 + std::min<uint64_t>(static_cast<uint64_t>(gap), GAP_CAP_US);
  if (record->asked_at && !resent)
    queue.gap_peak = std::min<uint64_t>(
        std::max<uint64_t>(static_cast<uint64_t>(gap) * 5 / 4, queue.gap_peak), GAP_CAP_US);

  // 8. Completion.
  if (complete(*record))
    note_picture_step(PictureStep::Arrived, record->number, started + std::chrono::microseconds(a));
  queue.account(static_cast<ptrdiff_t>(record->held_bytes()) - static_cast<ptrdiff_t>(before));

  // 9. Before the first hand-over a key picture makes everything before it useless.
  if (!queue.last && !record->placeholder && record->distance == 0) {
    size_t k = 0;
    while (&queue.at(k) != record)
      ++k;
    queue.drop_front(k);
  }
}

Collected picture_from_shards(ShardCollector& collector, std::chrono::microseconds timeout,
                              const WatchPollFn& poll) {
  bool redraw = false;
  for (auto wait = timeout;; wait = std::chrono::microseconds(0)) {
    const WatchPoll item = poll(wait);
    switch (item.kind) {
    case WatchPoll::Kind::Empty:
      return redraw ? Collected::StageChanged : Collected::Nothing;
    case WatchPoll::Kind::Closed:
      return Collected::Closed;
    case WatchPoll::Kind::StageChanged:
      redraw = true;
      break;
    case WatchPoll::Kind::Datagram:
      collector.handle(item.datagram_kind, item.arrival, item.payload);
      break;
    }
  }
}

} // namespace tarvi_common::video
