// The viewer report: what the watching side needs of the sharer, and how it fares.
#include "common/src/datagram/viewer_report.h"
#include "screen/src/watch/reception/reception.h"
#include "screen/src/watch/reception/usable.h"

#include <algorithm>
#include <limits>

namespace tarvi_screen::watch::reception {

namespace {

using tarvi_common::datagram::U32Pair;
using tarvi_common::datagram::ViewerReport;
using tarvi_common::video::PictureQueue;
using tarvi_common::video::PictureRecord;

// A key picture whose latest shard is younger than this counts as still arriving, so no other is
// asked for.
constexpr int64_t FRESH_KEY_US = 500'000;
// Caps the reported rate, and stands in for a delay that is negative or too large for 32 bits.
constexpr uint32_t NO_FIT = std::numeric_limits<uint32_t>::max();

struct Need {
  bool wants_key = false;
  std::optional<U32Pair> undecodable;
  std::optional<uint32_t> newest_decoded;
};

// The run of pictures that cannot be decoded, when no later picture could still be.
std::optional<U32Pair> undecodable_run(const PictureQueue& q, int64_t limit, int64_t now) {
  // Starts at 1 because the oldest picture is judged below. One later picture that needs nothing
  // else from the queue and hasn't been missing for longer than the limit is enough to hold the
  // run back.
  for (size_t k = 1; k < q.size(); ++k) {
    const PictureRecord& r = q.at(k);
    const bool decodable_later =
        !r.placeholder && (r.distance == 0 || was_decoded(q, r.number - r.distance));
    if (decodable_later && after_given_up(q, r.number) &&
        (!r.missing_since || *r.missing_since + limit >= now))
      return std::nullopt;
  }
  // Needs a queue with at least one picture, which what_is_needed checks first.
  const PictureRecord& oldest = q.at(0);
  const uint32_t newest = q.at(q.size() - 1).number;
  // A complete oldest picture lacks only its reference, so the run begins there: picture 20 with
  // distance 3 gives 17.
  if (oldest.complete)
    return U32Pair{oldest.number - oldest.distance, newest};
  const bool lost = !after_given_up(q, oldest.number) ||
                    (oldest.missing_since && *oldest.missing_since + limit < now);
  if (!lost)
    return std::nullopt;
  return U32Pair{oldest.number, newest};
}

// Besides reading the queue, this can restart it, and maybe_report calls it even when no report is
// due.
Need what_is_needed(Reception& reception, int64_t rtt, int64_t now) {
  PictureQueue& q = reception.queue();
  Need need;
  if (q.empty()) {
    need.newest_decoded = q.last;
    need.wants_key = !q.last;
    return need;
  }
  // Before anything was decoded only a key picture helps, so the report asks for one unless one is
  // still coming in.
  if (!q.last) {
    bool fresh_key = false;
    for (size_t k = 0; k < q.size(); ++k) {
      const PictureRecord& r = q.at(k);
      fresh_key |= !r.placeholder && r.distance == 0 && now - r.last_arrival < FRESH_KEY_US;
    }
    need.wants_key = !fresh_key;
    return need;
  }
  if (now - q.at(0).first_arrival > QUEUE_PATIENCE_US) {
    // Waited too long: start again from a key picture.
    q.restart();
    need.wants_key = true;
    return need;
  }
  need.newest_decoded = q.last;
  // Leaves time for a resend to arrive before the run is declared lost. With rtt 40'000 and a
  // sharer round trip of 20'000 the limit is 160'000 µs.
  const int64_t limit = (rtt + reception.sharer_rtt()) * 5 / 2 + 10'000;
  need.undecodable = undecodable_run(q, limit, now);
  return need;
}

// newest_decoded is left out, so progress in decoding doesn't count as a changed need.
ReportSummary summary_of(const Need& need) {
  ReportSummary s;
  s.wants_key = need.wants_key;
  if (need.undecodable) {
    s.has_undecodable = true;
    s.first = need.undecodable->first;
    s.last = need.undecodable->second;
  }
  return s;
}

// The fast interval answers a changed need at once; a repeated one waits like any report.
bool needs_fast_report(const ReportSummary& now, const ReportSummary& last) {
  if (!now.wants_key && !now.has_undecodable)
    return false;
  // A run that grows from 10-14 to 10-15 counts as changed too.
  const bool changed = now.wants_key != last.wants_key ||
                       (now.has_undecodable && !last.has_undecodable) ||
                       (now.has_undecodable && (now.first != last.first || now.last != last.last));
  const bool run_ended =
      now.wants_key && last.wants_key && last.has_undecodable && !now.has_undecodable;
  return changed || run_ended;
}

} // namespace

void maybe_report(Reception& reception, tarvi_common::datagram::DatagramLink& link, int64_t now) {
  auto& c = reception.collector;
  const int64_t rtt = rtt_us(link);
  const Need need = what_is_needed(reception, rtt, now);
  const ReportSummary summary = summary_of(need);

  // The first report skips the interval check and goes out at once.
  if (reception.last_report) {
    int64_t interval = c.shards_since_report ? REPORT_BUSY_US : REPORT_IDLE_US;
    if (needs_fast_report(summary, *reception.last_report))
      interval = REPORT_FAST_US;
    if (now < reception.last_report_at + interval)
      return;
  }

  ViewerReport report;
  report.sharer = reception.sharer;
  report.layer = reception.layer();
  report.wants_key = need.wants_key;
  report.missing = need.undecodable;
  report.newest = need.newest_decoded;

  reception.last_report_at = now;
  reception.last_report = summary;

  PictureQueue& q = reception.queue();
  // Loss covers the time since the last report: 190 received of 200 expected gives 0.05. Without
  // expected shards last_loss keeps its value and the report carries no new one.
  if (q.expected > 0) {
    const double loss = 1.0 - static_cast<double>(q.received) / static_cast<double>(q.expected);
    reception.last_loss = static_cast<float>(std::max(0.0, loss));
    report.loss = reception.last_loss;
    q.expected = 0;
    q.received = 0;
  }

  if (c.report_min_offset) {
    const std::optional<int64_t> start =
        reception.rate_start ? reception.rate_start : c.report_first_arrival;
    uint64_t rate = 0;
    // Bytes times 8'000 over µs gives kilobits per second: 125'000 bytes in 50'000 µs make 20'000.
    // The check on start also prevents a division by zero.
    if (start && *start < now)
      rate =
          std::min<uint64_t>(c.report_bytes * 8'000 / static_cast<uint64_t>(now - *start), NO_FIT);
    // The lowest offset of both windows serves as the undelayed case: with 5'000 and 5'100, an
    // offset of 5'300 means a delay of 300 µs.
    const int64_t baseline =
        std::min(c.window_min.value_or(std::numeric_limits<int64_t>::max()),
                 c.previous_window_min.value_or(std::numeric_limits<int64_t>::max()));
    const int64_t delay = *c.report_min_offset - baseline;
    const uint32_t sent_delay =
        delay < 0 || delay > int64_t{NO_FIT} ? NO_FIT : static_cast<uint32_t>(delay);
    report.delay_rate = U32Pair{sent_delay, static_cast<uint32_t>(rate)};
  }
  // Moves with each report, also one without a rate, so the next rate covers only bytes counted
  // after clear_report.
  reception.rate_start = now;
  c.clear_report();

  link.send(tarvi_common::datagram::write_viewer_report(reception.own_peer, report));
}

std::chrono::microseconds longest_sleep(const Reception& r, int64_t now) {
  using std::chrono::microseconds;
  if (!r.queue().empty())
    return microseconds(1'000);
  if (!r.last_report)
    return microseconds(0);
  const int64_t interval = r.collector.shards_since_report ? REPORT_BUSY_US : REPORT_IDLE_US;
  // A report already due gives 0 rather than a negative wait.
  return microseconds(std::max<int64_t>(0, r.last_report_at + interval - now));
}

} // namespace tarvi_screen::watch::reception
