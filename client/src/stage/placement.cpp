/*
 * Fits a picture into the stage by rounding the area's edges to physical pixels, scaling and
 * centring the picture between them, then cutting off the rows under the top strip. The window
 * covers only what is left, and the shared placement shifts the picture up by the same cut, so the
 * two must change together.
 */
#include "client/src/stage/placement.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::stage {

namespace {

int64_t physical(double scale, double logical) {
  return static_cast<int64_t>(std::llround(scale * logical));
}

int32_t narrow(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

StagePlace place_picture(const StageArea& area, double scale, uint32_t width, uint32_t height) {
  const int64_t left = physical(scale, area.x);
  const int64_t top = physical(scale, area.y);
  // The size is the difference of two rounded edges, so adjoining areas meet without a gap: at
  // scale 1.5, x 1 and width 1 give edges 2 and 3, hence 1 pixel.
  const int64_t a = std::max<int64_t>(0, physical(scale, area.x + area.width) - left);
  const int64_t b = std::max<int64_t>(0, physical(scale, area.y + area.height) - top);

  // 64 bits throughout: a 8192-line picture times a large area overflows 32.
  const int64_t w = width;
  const int64_t h = height;
  int64_t shown_w = a;
  int64_t shown_h = b;
  if (w != 0 && h != 0) {
    // Compares the aspect ratios without dividing: 1920 × 1080 in 1000 × 1000 is limited by the
    // width and becomes 1000 × 563, rounded from 562.5.
    if (w * b < h * a) {
      shown_h = b;
      shown_w = (w * b + h / 2) / h;
    } else {
      shown_w = a;
      shown_h = (h * a + w / 2) / w;
    }
    if (std::abs(shown_w - w) <= 2 && std::abs(shown_h - h) <= 2) {
      shown_w = w;
      shown_h = h;
    }
  }
  const int64_t x = left + (a - shown_w) / 2;
  const int64_t y = top + (b - shown_h) / 2;

  const int64_t strip = physical(scale, area.y + area.top_inset);
  // A strip ending at 40 over a picture starting at 30 hides 10 rows; a picture starting below the
  // strip loses none.
  const int64_t hidden = std::clamp<int64_t>(strip - y, 0, shown_h);

  StagePlace place;
  place.window = {narrow(x), narrow(y + hidden), narrow(std::max<int64_t>(shown_w, 1)),
                  narrow(std::max<int64_t>(shown_h - hidden, 1))};
  place.shared.picture_x = 0;
  place.shared.picture_y = narrow(-hidden);
  place.shared.picture_width = static_cast<uint32_t>(narrow(shown_w));
  place.shared.picture_height = static_cast<uint32_t>(narrow(shown_h));
  place.shared.window_width = static_cast<uint32_t>(place.window.width);
  place.shared.window_height = static_cast<uint32_t>(place.window.height);
  return place;
}

} // namespace tarvi_client::stage
