#pragma once
// What the sharing side keeps for each viewer of a rendition beyond its shared Viewer record:
// the rate it may receive with the figures that rate is adapted from, and the quality cap
// that moves a slow viewer to a smaller rendition. All of it belongs to the thread "share".
#include "common/src/rate/rate_window.h"
#include "common/src/wire/messages.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvi_screen::share {

using tarvi_common::rate::RateSample;
using tarvi_common::rate::RateWindow;

struct ViewerSendState {
  std::optional<double> knee;             // goodput estimate (bits/s) at the last delay-based cut
  std::optional<double> raise_to;         // rate to go back to at once when the delay is next low
  std::optional<uint64_t> last_report_us; // µs since start of the previous delay report
  RateWindow window;                      // about the last second of report intervals
  double ceiling = 1;                     // the rendition's bitrate, at least 1
  double floor = 1;                       // min(ceiling, 500,000)
  double rate = 1;                        // bits per second this viewer may receive now
  uint64_t next_cut_us = 0;               // no cut before this time
  double useful_ratio = 0.9; // coded ÷ (coded + recovery) bytes of the last interval, at most 1
  uint32_t last_delay_us = 0;
  bool congested = false; // the last reported loss was above 0.02
  bool fast_start = true; // no cut yet: the rate may double per second
  std::chrono::steady_clock::time_point last_report_at; // arrival of the previous delay report
  uint64_t sent_bytes = 0;               // coded bytes since the previous delay report
  uint64_t sent_bytes_with_recovery = 0; // the same plus a full shard per planned recovery shard
  uint16_t peer = 0;
  // Where the viewer's record was last found in the audience's list, so that the lookups of
  // every pass stay cheap with many viewers.
  mutable size_t viewer_hint = 0;
};

// How long a capped viewer must keep up before its cap goes, at first and at most.
inline constexpr std::chrono::seconds CAP_HOLD{15};
inline constexpr std::chrono::seconds CAP_HOLD_LIMIT{300};

struct ViewerCap {
  std::optional<std::chrono::steady_clock::time_point> slow_since;
  std::optional<std::chrono::steady_clock::time_point> fast_since;
  tarvi_common::wire::Quality cap; // all zero: no cap
  std::chrono::steady_clock::duration hold = CAP_HOLD;
};

} // namespace tarvi_screen::share
