/*
 * Caps a viewer whose rate stays far below the others' in its rendition, and lifts the cap once it
 * has kept up for long enough. For each rendition the rates are renewed first, since update_caps
 * compares them. The caps and their timers are kept by peer in the renditions' shared state, so
 * they carry over from call to call.
 */
#include "screen/src/share/rate_adaptation/adapt_rates.h"

#include "screen/src/share/renditions/rates.h"

#include <algorithm>
#include <array>

namespace tarvi_screen::share {

namespace {

// Caps by the rate a viewer keeps up with: (rate at least, kbps, lines).
struct CapStep {
  uint32_t rate;
  uint32_t kbps;
  uint16_t lines;
};
constexpr std::array<CapStep, 12> CAP_STEPS{{
    {400'000'000, 400000, 0},
    {200'000'000, 200000, 0},
    {100'000'000, 100000, 0},
    {50'000'000, 50000, 0},
    {30'000'000, 30000, 0},
    {20'000'000, 20000, 0},
    {15'000'000, 15000, 0},
    {10'000'000, 10000, 1080},
    {7'000'000, 7000, 1080},
    {5'000'000, 5000, 720},
    {3'000'000, 3000, 720},
    {2'000'000, 2000, 540},
}};
constexpr auto SLOW_FOR = std::chrono::seconds(2);

bool capped(const ViewerCap& c) {
  return c.cap != Quality{};
}

} // namespace

// The steps fall, so the first match is the highest: 12,000,000 gives 10000 kbps at 1080 lines,
// 1,500,000 matches none and gets the last line.
Quality cap_for(uint32_t rate) {
  for (const CapStep& s : CAP_STEPS)
    if (rate >= s.rate)
      return Quality{.lines = s.lines, .fps = 0, .kbps = s.kbps};
  return Quality{.lines = 540, .fps = 0, .kbps = 1000};
}

void adapt_rates(Renditions& renditions, Clock::time_point now) {
  const auto since = now - renditions.broadcast->created;
  // A negative span would turn into a huge unsigned time.
  const uint64_t now_us =
      since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  for (auto& rendition : renditions.renditions) {
    adapt_viewer_rates(*rendition, now_us, now);
    update_caps(renditions, *rendition, now);
  }
}

void update_caps(Renditions& renditions, const Rendition& rendition, Clock::time_point now) {
  // The smallest rate among the others is the smallest of all, except for the viewer that has
  // it, for whom it is the second smallest (peers are distinct within a rendition).
  size_t lowest_at = 0;
  uint32_t lowest = UINT32_MAX;
  uint32_t second = UINT32_MAX;
  // Rates of 10, 4 and 8 Mbit/s end with lowest 4 at index 1 and second 8.
  for (size_t i = 0; i < rendition.viewers.size(); ++i) {
    const uint32_t v = round_rate(rendition.viewers[i].rate);
    if (i == 0 || v < lowest) {
      second = i == 0 ? UINT32_MAX : lowest;
      lowest = v;
      lowest_at = i;
    } else if (v < second) {
      second = v;
    }
  }
  for (size_t i = 0; i < rendition.viewers.size(); ++i) {
    const ViewerSendState& s = rendition.viewers[i];
    const uint32_t v = round_rate(s.rate);
    std::optional<uint32_t> others;
    if (rendition.viewers.size() > 1)
      others = i == lowest_at ? second : lowest;
    ViewerCap& c = renditions.caps[s.peer];

    // Against 8 Mbit/s the limit is 4.8. A single call at or above it restarts the two seconds,
    // and a lone viewer is never slow.
    if (others && v < 0.6 * *others) {
      if (!c.slow_since)
        c.slow_since = now;
      if (now - *c.slow_since >= SLOW_FOR) {
        // Being slow again under a cap doubles the time it must keep up before release.
        if (capped(c))
          c.hold = std::min<Clock::duration>(2 * c.hold, CAP_HOLD_LIMIT);
        c.cap = cap_for(v);
        c.slow_since.reset();
        c.fast_since.reset();
      }
    } else {
      c.slow_since.reset();
    }

    if (capped(c) && v >= rendition.bitrate) {
      if (!c.fast_since)
        c.fast_since = now;
      if (now - *c.fast_since >= c.hold) {
        // Doubled on release too, so a viewer that swings between capped and free is freed ever
        // more slowly, up to the limit.
        c.hold = std::min<Clock::duration>(2 * c.hold, CAP_HOLD_LIMIT);
        c.cap = Quality{};
        c.fast_since.reset();
      }
    } else {
      c.fast_since.reset();
    }
  }
}

} // namespace tarvi_screen::share
