#pragma once
// The display filter shown 1:1 on the processor, straight into a window's pixels in memory:
// what the GL shader draws when each pixel is one luma texel, with the same bilinear chroma
// and the same colour rows, for a software renderer, which would spend several cores a 1080p
// picture on the shader and then read the drawing back.
#include "screen/src/watch/present/show_constants.h"

#include <cstddef>
#include <cstdint>

namespace tarvi_screen::watch::present {

// An NV12 picture of even width and height.
struct Nv12Planes {
  const uint8_t* luma = nullptr;
  size_t luma_stride = 0;
  const uint8_t* chroma = nullptr; // interleaved U and V, half size
  size_t chroma_stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where the picture goes: a window of width × height pixels of blue, green, red and a spare
// byte, rows from the top, `stride` bytes apart; the picture's top left at (x, y). What the
// picture doesn't cover is black, and what lies outside the window is cut off.
struct MemoryTarget {
  uint8_t* pixels = nullptr;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// Whether the picture can be shown this way with these constants: 1:1, of even size.
bool memory_display_fits(const Nv12Planes& picture, const ShowConstants& k);

void display_in_memory(const Nv12Planes& picture, const ShowConstants& k,
                       const MemoryTarget& target);
// The same for the window's rows from `first_row` up to `end_row` alone, so that parts of the
// window can be drawn side by side.
void display_in_memory(const Nv12Planes& picture, const ShowConstants& k,
                       const MemoryTarget& target, uint32_t first_row, uint32_t end_row);

} // namespace tarvi_screen::watch::present
