/*
 * Turns a picture's size, shown size and colour format into the numbers the display filter works
 * with. The colour rows apply to samples scaled to 0..1, with the range and chroma offsets folded
 * into their last term; the sizes give the filter's reach and its taps.
 */
#include "screen/src/watch/present/show_constants.h"

#include <algorithm>
#include <cmath>

namespace tarvi_screen::watch::present {

// The filter fades to zero at twice its reach, so each side needs about that many texels: reach 1
// gives 4 taps, 1.5 gives 6 and 4 gives 16. Subtracting 0.2 saves a pair whose weights would be
// close to zero.
int32_t taps_for_reach(float reach) {
  return 2 * static_cast<int32_t>(std::ceil(2.0f * reach - 0.2f));
}

ShowConstants show_constants(uint32_t width, uint32_t height, uint32_t room_width,
                             uint32_t room_height, int32_t shown_width, int32_t shown_height,
                             bool full_range, bool bt709) {
  ShowConstants k;
  // Range: limited range stretches Y from 16..235 and U, V from 16..240.
  float s = 1, o = 0, c = 1;
  if (!full_range) {
    s = 255.0f / 219.0f;
    o = -(16.0f / 255.0f) * s;
    c = 255.0f / 224.0f;
  }
  const float kr = bt709 ? 0.2126f : 0.299f;
  const float kb = bt709 ? 0.0722f : 0.114f;
  const float kg = 1 - kr - kb;
  const float m = 128.0f / 255.0f;
  const float rv = 2 * (1 - kr) * c;
  const float gu = -2 * kb * (1 - kb) * c / kg;
  const float gv = -2 * kr * (1 - kr) * c / kg;
  const float bu = 2 * (1 - kb) * c;
  // Limited-range black, byte 16, gives 16/255 · 255/219 - 16/219 = 0. Neutral chroma, byte 128,
  // cancels against the `m` terms, leaving grey.
  k.red = {s, 0, rv, o - rv * m};
  k.green = {s, gu, gv, o - (gu + gv) * m};
  k.blue = {s, bu, 0, o - bu * m};

  k.size = {static_cast<float>(width), static_cast<float>(height)};
  k.room = {static_cast<float>(room_width), static_cast<float>(room_height)};
  const float shown_w = static_cast<float>(std::max(shown_width, 1));
  const float shown_h = static_cast<float>(std::max(shown_height, 1));
  k.reach = {std::clamp(k.size[0] / shown_w, 1.0f, 4.0f),
             std::clamp(k.size[1] / shown_h, 1.0f, 4.0f)};
  const bool one_to_one = shown_w == k.size[0] && shown_h == k.size[1];
  k.taps = one_to_one ? 0 : taps_for_reach(std::max(k.reach[0], k.reach[1]));
  k.shift = 0.125f;
  return k;
}

} // namespace tarvi_screen::watch::present
