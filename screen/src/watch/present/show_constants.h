#pragma once
// The display filter's constants for one drawing: the Y'CbCr to RGB rows for the picture's
// matrix and range, and how far and with how many texels the luma filter reaches when the
// picture is shown smaller or larger than its own size.
#include <array>
#include <cstdint>

namespace tarvi_screen::watch::present {

struct ShowConstants {
  std::array<float, 4> red{};   // what Y, U, V and 1 add to red
  std::array<float, 4> green{}; // the same for green
  std::array<float, 4> blue{};  // the same for blue
  std::array<float, 2> size{};  // the picture's size in texels
  std::array<float, 2> room{};  // the texture's size in texels
  std::array<float, 2> reach{}; // how many times as far as usual the filter reaches
  int32_t taps = 0;             // texels taken in along an axis; 0: one texel per pixel
  float shift = 0.125f;         // how far U and V lie from the middle of their texels
};

// Texels along an axis for the larger reach: 4 at 1, 16 at 4.
int32_t taps_for_reach(float reach);

ShowConstants show_constants(uint32_t width, uint32_t height, uint32_t room_width,
                             uint32_t room_height, int32_t shown_width, int32_t shown_height,
                             bool full_range, bool bt709);

} // namespace tarvi_screen::watch::present
