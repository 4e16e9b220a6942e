#pragma once
// Rate adaptation: each viewer's rate follows its loss and delay reports, and a viewer far
// slower than the others of its rendition is capped to a smaller one.
#include "screen/src/share/renditions/renditions.h"

namespace tarvi_screen::share {

// For every rendition in order: the rates of its viewers from their reports, then their caps.
// Once per iteration of the sharing loop, before choose_renditions.
void adapt_rates(Renditions& renditions, Clock::time_point now);

// The two steps for one rendition; `now_us` is µs since the broadcast was made.
void adapt_viewer_rates(Rendition& rendition, uint64_t now_us, Clock::time_point now);
void update_caps(Renditions& renditions, const Rendition& rendition, Clock::time_point now);

// The cap for a viewer that can receive `rate` bits per second.
Quality cap_for(uint32_t rate);

} // namespace tarvi_screen::share
