#pragma once
// When a rendition's next picture is due: at once for a repair a viewer needs (key pictures
// at most every 100 ms), at the rendition's pace for fresh pictures, and on a falling schedule
// for refinements of an unchanged picture.
#include "screen/src/share/renditions/rendition.h"

#include <optional>

namespace tarvi_screen::share {

// None while the rendition waits for an encoder; otherwise never earlier than `now`.
std::optional<Clock::time_point> next_picture_time(const Rendition& rendition,
                                                   Clock::time_point now);

} // namespace tarvi_screen::share
