#pragma once
// Pictures per second to capture and offer: the monitor's refresh rate divided by the whole
// number that brings it nearest the wish, so that every captured picture is a shown one.
#include <cstdint>
#include <optional>

namespace tarvi_screen::share {

// R / max(round(R / f), 1) for the refresh rate R and the wish f (at least 1); a refresh rate
// that is unknown or below 2 counts as the wish. 144 Hz and 60 wished give 72; 60 Hz and 120
// wished give 60.
double capture_rate_for(uint32_t wished, std::optional<uint32_t> refresh);

} // namespace tarvi_screen::share
