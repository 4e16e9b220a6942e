#pragma once
// Where the picture window goes over the stage: the picture keeps its aspect ratio, is shown
// at its own size when that is within 2 pixels of fitting, and the rows under the stage's top
// strip are left uncovered so that the strip's controls stay visible.
#include "screen/src/watch/stage_shared.h"

#include <cstdint>

namespace tarvi_client::stage {

// The stage as the window lays it out, in logical pixels.
struct StageArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double top_inset = 0; // the strip at the top that the picture window must not cover
};

struct WindowPlace {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 1;
  int32_t height = 1;
  bool operator==(const WindowPlace&) const = default;
};

struct StagePlace {
  WindowPlace window;                         // in the main window's physical pixels
  tarvi_screen::watch::StagePlacement shared; // the picture inside the picture window
};

// The place of a picture of `width` × `height` in `area` at `scale` physical pixels per
// logical pixel. A picture without a size takes the whole area.
StagePlace place_picture(const StageArea& area, double scale, uint32_t width, uint32_t height);

} // namespace tarvi_client::stage
