/*
 * Turns a rendition's pacing fields and its viewers' open repair wishes into the moment of the
 * next coding. Repairs, fresh pictures and refinements each get their own time; a repair can only
 * bring the picture forward, and the result is raised to now. Nothing is changed here:
 * encode_picture writes the coded_at, refreshed_at, refinements and next_due read here, and clears
 * the wishes through take_loss_reports.
 */
#include "screen/src/share/pace/next_picture_time.h"

#include <algorithm>
#include <chrono>

namespace tarvi_screen::share {

namespace {

using namespace std::chrono_literals;

constexpr auto KEY_SPACING = 100ms;
constexpr auto FIRST_REFINEMENT = 50ms;
constexpr auto SLOW_REFINEMENT = 500ms;
constexpr auto REFINE_AT_PACE_FOR = 3s;
constexpr uint32_t REFINEMENTS_AT_PACE = 3;
constexpr auto REPAIR_SPACING = 16ms;
// A fresh picture waits only when it came this many intervals ahead of the rendition's pace.
constexpr double FRESH_CREDIT = 2.25;

enum class Demand { None, Range, Key };

// One key wish decides for the whole rendition and ends the loop; after a range the search goes
// on, since a later viewer may still want a key.
Demand repair_demand(const Rendition& r) {
  Demand demand = Demand::None;
  for (const ViewerSendState& s : r.viewers) {
    std::lock_guard lock(r.audience->mutex);
    const auto* v = r.audience->find(s.peer, s.viewer_hint);
    if (!v)
      continue;
    if (v->wants_key)
      return Demand::Key;
    if (v->undecodable)
      demand = Demand::Range;
  }
  return demand;
}

std::optional<Clock::time_point> repair_time(const Rendition& r, Clock::time_point now) {
  const Demand demand = repair_demand(r);
  if (r.key_pending() || demand == Demand::Key) {
    const auto& sent = r.packetizer.key_sent_at;
    return sent ? std::max(now, *sent + KEY_SPACING) : now;
  }
  if (demand == Demand::Range)
    return now;
  return std::nullopt;
}

// With an interval of 20 ms the credit is 45 ms: at a next_due of 100 ms, a picture captured at 60
// ms goes at once, while one captured at 50 ms waits until 56 ms plus the gap.
Clock::time_point fresh_time(const Rendition& r, Clock::time_point now) {
  const Clock::time_point captured = r.captured_at.value_or(now);
  const Clock::time_point due = r.next_due.value_or(now);
  const auto credit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      FRESH_CREDIT * std::chrono::duration<double>(r.interval).count()));
  if (due.time_since_epoch() < Clock::duration::min() + credit)
    return now; // due - credit cannot be represented
  const Clock::time_point earliest = due - credit;
  return captured < earliest ? earliest + r.gap + 1ms : now;
}

} // namespace

std::optional<Clock::time_point> next_picture_time(const Rendition& r, Clock::time_point now) {
  if (r.waiting)
    return std::nullopt;
  const auto repair = repair_time(r, now);
  // Before the first coding there is no pace to keep, and the code below dereferences both times.
  if (!r.coded_at || !r.refreshed_at)
    return now;
  Clock::duration period{0};
  if (r.encoder)
    period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
             std::max<uint32_t>(r.encoder->fps(), 1);

  Clock::time_point t;
  if (r.fresh) {
    t = fresh_time(r, now);
  } else if (r.refinements == 0) {
    t = *r.refreshed_at + FIRST_REFINEMENT;
  } else if (r.refinements < REFINEMENTS_AT_PACE ||
             (!r.good_enough && *r.coded_at - *r.refreshed_at < REFINE_AT_PACE_FOR)) {
    t = *r.coded_at + std::max(r.interval, period);
  } else {
    t = *r.coded_at + SLOW_REFINEMENT;
  }
  if (repair)
    t = std::min(t, std::max(*repair, *r.coded_at + REPAIR_SPACING));
  return std::max(now, t);
}

} // namespace tarvi_screen::share
