// Asking the sharer again for the shards of overdue pictures.
#include "common/src/datagram/resend_request.h"
#include "platform/src/log.h"
#include "screen/src/watch/reception/reception.h"
#include "screen/src/watch/reception/usable.h"

#include <algorithm>

namespace tarvi_screen::watch::reception {

namespace {

using tarvi_common::datagram::ResendRequest;
using tarvi_common::datagram::ShardRange;
using tarvi_common::video::PictureQueue;
using tarvi_common::video::PictureRecord;

constexpr size_t MOST_RANGES = 64;
constexpr int64_t SHORTEST_WAIT = 9'000;
constexpr int64_t LONGEST_WAIT = 80'000;

// The deadline of the newest picture: the latest arrival plus the usual wait for the next
// shard, judged from the gaps seen.
int64_t newest_deadline(const tarvi_common::video::ShardCollector& c) {
  const int64_t mean_half = static_cast<int64_t>(c.gap_mean8 / 2) & ~int64_t{3};
  const int64_t wait = std::clamp(std::max(static_cast<int64_t>(c.queue.gap_peak), mean_half),
                                  SHORTEST_WAIT, LONGEST_WAIT);
  return c.latest_arrival.value_or(0) + wait;
}

// Shards missing below the highest that arrived, recovery shards counted after the
// originals. Never below zero: a picture can hold more shards than its highest index shows
// (recovery shards of a picture whose originals are not yet known).
int64_t missing_below_highest(const PictureRecord& r) {
  int64_t highest;
  if (r.originals != 0 && r.recoveries_received > 0)
    highest = r.max_index;
  else
    highest = static_cast<int64_t>(r.original_slots) - 1;
  const int64_t missing =
      highest + 1 - int64_t{r.originals_received} - int64_t{r.recoveries_received};
  return std::max<int64_t>(missing, 0);
}

void add_index(std::vector<ShardRange>& ranges, uint32_t i, bool& full) {
  if (!ranges.empty() && ranges.back().last + 1u == i) {
    ranges.back().last = static_cast<uint16_t>(i);
    return;
  }
  if (ranges.size() == MOST_RANGES) {
    full = true;
    return;
  }
  ranges.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(i)});
}

// The originals to ask for: as many of the lowest missing ones as the recovery shards cannot
// make up; with the count unknown, every gap and everything past the highest index seen.
std::vector<ShardRange> ranges_to_ask(const PictureRecord& r) {
  std::vector<ShardRange> ranges;
  bool full = false;
  if (r.originals != 0 && !r.placeholder) {
    int64_t needed =
        int64_t{r.originals} - int64_t{r.originals_received} - int64_t{r.recoveries_received};
    for (uint32_t i = 0; i < r.originals && needed > 0 && !full; ++i)
      if (!r.shards.has(static_cast<uint16_t>(i))) {
        add_index(ranges, i, full);
        if (!full)
          --needed;
      }
    return ranges;
  }
  const uint32_t length = r.original_slots;
  for (uint32_t i = 0; i < length && !full; ++i)
    if (!r.shards.has(static_cast<uint16_t>(i)))
      add_index(ranges, i, full);
  if (!ranges.empty() && ranges.back().last + 1u == length)
    ranges.back().last = 65535;
  else if (ranges.size() < MOST_RANGES && length <= 65535)
    ranges.push_back({static_cast<uint16_t>(length), 65535});
  return ranges;
}

std::string ranges_text(const std::vector<ShardRange>& ranges) {
  std::string out;
  for (const ShardRange& g : ranges)
    out += fmt::format("{}{}-{}", out.empty() ? "" : ",", g.first, g.last);
  return out;
}

} // namespace

int64_t rtt_us(const tarvi_common::datagram::DatagramLink& link) {
  return std::max<int64_t>(0, link.rtt().count());
}

void request_resends(Reception& reception, tarvi_common::datagram::DatagramLink& link,
                     int64_t now) {
  PictureQueue& q = reception.queue();
  if (q.empty())
    return;
  const int64_t rtt = rtt_us(link);
  const std::vector<bool> usable = usable_pictures(q);

  // Overdue pictures.
  const int64_t deadline_of_newest = newest_deadline(reception.collector);
  size_t overdue = 0;
  for (size_t k = 0; k < q.size(); ++k) {
    PictureRecord& r = q.at(k);
    if (!usable[k] || r.complete)
      continue;
    int64_t deadline;
    if (k + 1 < q.size()) {
      deadline = q.at(k + 1).first_arrival;
    } else {
      const int64_t recoveries = r.placeholder ? 0 : r.recoveries;
      deadline = missing_below_highest(r) > recoveries ? r.last_arrival : deadline_of_newest;
    }
    if (now >= deadline + OVERDUE_US) {
      if (!r.missing_since)
        r.missing_since = now;
      ++overdue;
    } else {
      r.missing_since.reset();
    }
  }

  // Too much is missing for resends to catch up: the report asks for what is needed.
  if (overdue >= 4 && q.last) {
    q.given_up = q.at(q.size() - 1).number;
    return;
  }

  const int64_t resend_wait = rtt * 5 / 4 + 4'000;
  static const auto log = tarvi::log::target("tarvi_screen::watch::reception");
  for (size_t k = 0; k < q.size(); ++k) {
    PictureRecord& r = q.at(k);
    if (!usable[k] || r.complete || !r.missing_since)
      continue;
    if (r.asked_at && now < *r.asked_at + resend_wait)
      continue;
    if (r.times_asked >= MOST_REQUESTS)
      continue;
    r.asked_at = now;
    ++r.times_asked;
    ResendRequest request{reception.sharer, reception.layer(), r.number, ranges_to_ask(r)};
    log->trace("misses {} {}", tarvi::log::field("frame", r.number),
               tarvi::log::field("gaps", ranges_text(request.ranges)));
    link.send(tarvi_common::datagram::write_resend_request(reception.own_peer, request));
  }
}

} // namespace tarvi_screen::watch::reception
