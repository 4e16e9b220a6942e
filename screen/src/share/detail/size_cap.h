#pragma once
// Picture size control: a cap on a rendition's picture size that moves down a ladder of
// standard sizes when the coded pictures take more bits than the viewers may receive, and up
// again when there is room.
#include "screen/src/share/renditions/rendition.h"

#include <cstdint>

namespace tarvi_screen::share {

// After each coded picture of `bytes` bytes (0 when there was none), on the working picture
// of `picture` (0 × 0 before the first); `now` is when the coding began. True when the cap
// changed, so that the rendition must be rescaled.
bool update_size_cap(Rendition& rendition, encoder::PictureSize picture, uint64_t bytes,
                     Clock::time_point now);

} // namespace tarvi_screen::share
