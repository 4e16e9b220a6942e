/*
 * Folds one report into the viewer's record under the audience lock, in two stages. Loss and delay
 * are taken from any report of a known viewer, whereas the key wish and the missing range count
 * only if the report applies to the layer the viewer is on. The sharing thread is woken only when
 * one of those two changed something, so repeated reports don't disturb it.
 */
#include "screen/src/share/viewer_report.h"

#include "screen/src/encoder/references/picture_numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvi_screen::share {

namespace {

using namespace std::chrono_literals;
using encoder::earlier_of;
using encoder::later_of;
using encoder::number_difference;
using tarvi_common::datagram::ViewerReport;
using tarvi_common::video::Viewer;

// A loss above this delay is mostly queueing, not a lossy link: it counts as at most 2 %.
constexpr uint32_t QUEUED_LOSS_DELAY_US = 60'000;
constexpr float QUEUED_LOSS_LIMIT = 0.02f;
// A key picture that started this recently answers a repeated wish unless the viewer has
// decoded something newer since.
constexpr auto KEY_WISH_SPACING = 500ms;

// NaN needs its own case because std::clamp would pass it through.
float clamp_loss(float x) {
  return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

void take_loss(Viewer& v, const ViewerReport& report) {
  const float x = *report.loss;
  float t = clamp_loss(x);
  // With a delay of 80 ms, a reported loss of 30 % counts as 2 %, and NaN counts as 2 % too.
  if (report.delay_rate && report.delay_rate->first > QUEUED_LOSS_DELAY_US)
    t = std::isnan(x) ? QUEUED_LOSS_LIMIT : clamp_loss(std::min(x, QUEUED_LOSS_LIMIT));
  // A rise is taken at once, a fall only by a fifth of the distance: from 10 %, a report of 0
  // gives 8 %.
  v.loss = t >= v.loss ? t : v.loss + 0.2f * (t - v.loss);
  // The shards counted since the last loss report join the clean run if this one shows no loss;
  // otherwise the run starts over. The sum stops at the maximum instead of wrapping.
  const uint64_t s = v.unreported_shards;
  v.unreported_shards = 0;
  if (t > 0)
    v.clean_shards = 0;
  else
    v.clean_shards = v.clean_shards > std::numeric_limits<uint64_t>::max() - s
                         ? std::numeric_limits<uint64_t>::max()
                         : v.clean_shards + s;
  // Keeps the figure as reported, neither clamped nor smoothed.
  v.reported_loss = x;
}

bool applies(const Viewer& v, const ViewerReport& report) {
  if (!report.newest)
    return true;
  return v.joined && report.layer == v.layer;
}

// Whether the wish was newly set.
bool take_key_wish(Viewer& v, const ViewerReport& report,
                   std::chrono::steady_clock::time_point now) {
  if (!report.wants_key || v.wants_key)
    return false;
  // An instant in the future counts as no time passed.
  const bool spaced = !v.key_time || (now > *v.key_time && now - *v.key_time >= KEY_WISH_SPACING);
  // With key picture 100, a report whose newest picture is 103 sets the wish even 100 ms after
  // that key picture started.
  if (spaced || (report.newest && number_difference(*report.newest, v.key_number) > 0)) {
    v.wants_key = true;
    return true;
  }
  return false;
}

// Whether the undecodable range changed.
bool take_range(Viewer& v, const ViewerReport& report) {
  if (!report.missing)
    return false;
  const auto [first, last] = *report.missing;
  // A range ending at or before the handled picture is old news: with 50 handled, 48 to 50 is
  // dropped, but 49 to 51 is taken whole.
  if (v.handled_through && number_difference(last, *v.handled_through) <= 0)
    return false;
  if (!v.undecodable) {
    v.undecodable = {first, last};
    return true;
  }
  const auto old = *v.undecodable;
  // The two ranges become one that spans both, including the pictures between them: 10 to 12 and
  // 20 to 21 give 10 to 21.
  v.undecodable = {earlier_of(old.first, first), later_of(old.second, last)};
  return *v.undecodable != old;
}

} // namespace

void handle_viewer_report(tarvi_common::video::Audience& audience, uint16_t viewer,
                          const ViewerReport& report, std::chrono::steady_clock::time_point now) {
  bool wake = false;
  {
    std::lock_guard lock(audience.mutex);
    Viewer* v = audience.find(viewer);
    if (!v)
      return;
    if (report.loss)
      take_loss(*v, report);
    if (report.delay_rate)
      v->reported_delay = report.delay_rate;
    if (!applies(*v, report))
      return;
    const bool newly = take_key_wish(*v, report, now);
    const bool changed = take_range(*v, report);
    wake = newly || changed;
  }
  // Signalled after the lock is released, so that the woken thread doesn't run straight into it.
  if (wake && audience.wake)
    audience.wake->signal();
}

} // namespace tarvi_screen::share
