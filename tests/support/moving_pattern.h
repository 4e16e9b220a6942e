#pragma once
// A moving BGRA test picture: drifting gradients, a sliding checkerboard and moving boxes, with
// enough detail that a coder must spend bits on every picture.
#include <cstdint>
#include <vector>

namespace tarvi_test {

inline void paint_moving_pattern(std::vector<uint8_t>& bgra, uint32_t width, uint32_t height,
                                 uint32_t frame) {
  bgra.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bgra.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t sx = x + frame * 3, sy = y + frame * 2;
      bool check = ((sx / 16) ^ (sy / 16)) & 1;
      uint8_t fine = uint8_t(((sx * 7 + sy * 13) >> 2) & 0x1f);
      row[x * 4 + 0] = uint8_t((sx * 255) / (width + 1) + (check ? 40 : 0) + fine);
      row[x * 4 + 1] = uint8_t((sy * 255) / (height + 1) + fine);
      row[x * 4 + 2] = uint8_t(((sx + sy) & 0xff) ^ (check ? 0x55 : 0));
      row[x * 4 + 3] = 255;
    }
  }
  // Two boxes crossing the picture.
  for (int b = 0; b < 2; ++b) {
    uint32_t size = height / 5 + 8;
    uint32_t bx = (frame * (5 + 3 * b) + b * width / 2) % (width > size ? width - size : 1);
    uint32_t by = (frame * (3 + b) + b * height / 3) % (height > size ? height - size : 1);
    for (uint32_t y = by; y < by + size && y < height; ++y)
      for (uint32_t x = bx; x < bx + size && x < width; ++x) {
        uint8_t* p = bgra.data() + (size_t(y) * width + x) * 4;
        p[0] = b ? 240 : 20;
        p[1] = uint8_t(128 + 100 * b);
        p[2] = b ? 10 : 230;
      }
  }
}

} // namespace tarvi_test
