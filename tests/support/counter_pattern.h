#pragma once
// The counter picture that tarvi-test-windows paints in a `counter` window (and the benches
// paint in their own): a texture that scrolls up a few rows each picture, a box that slides
// across, and at the top a 16-bit picture counter as a row of large black or white blocks with
// the same bits inverted in the row beneath. Every texel is a function of the counter value
// and the window's size alone, so a test can rebuild the picture any counter value stands for;
// the block geometry is proportional to the size, so the counter reads at any scale.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_test::counter {

inline constexpr int BITS = 16;
inline constexpr int PERIOD = 256; // rows after which the texture repeats
inline constexpr int SCROLL = 4;   // rows the texture moves up per picture
inline constexpr int BOX_STEP = 8; // pixels the box moves across per picture

struct Geometry {
  int block_width, block_height; // each counter block
  int box_x, box_y, box_width, box_height;
  int offset; // the texture row at the window's top
};

inline Geometry geometry(uint32_t counter, int width, int height) {
  const uint32_t c = counter & 0xffff;
  Geometry g;
  g.block_width = std::max(1, width / BITS);
  g.block_height = std::max(1, height / 12);
  g.box_width = std::max(1, width / 6);
  g.box_height = std::max(1, height / 4);
  g.box_y = 2 * g.block_height + std::max(0, (height - 2 * g.block_height - g.box_height) / 2);
  g.box_x = width > g.box_width ? int((c * BOX_STEP) % uint32_t(width - g.box_width)) : 0;
  g.offset = int((c * SCROLL) % PERIOD);
  return g;
}

// The texture at column x, row t (0 ≤ t < PERIOD) as blue, green, red: smooth waves across
// and down with a checkerboard on them, so the content differs from one picture to the next.
inline void texture(int x, int t, uint8_t out[3]) {
  auto wave = [](int v, int half) {
    const int m = v % (2 * half);
    return (m < half ? m : 2 * half - m) * 200 / half;
  };
  const int check = ((x / 32) ^ (t / 32)) & 1 ? 40 : 0;
  out[0] = uint8_t(wave(x + t, 64) + check / 2);
  out[1] = uint8_t(wave(t, 128) + check);
  out[2] = uint8_t(wave(x, 160) + check / 2);
}

inline constexpr uint32_t BOX_COLOUR = 0x3070c0; // 0xRRGGBB
inline constexpr uint32_t ONE_COLOUR = 0xffffff, ZERO_COLOUR = 0x000000;

// Whether counter block i (from the left) is set in the top row.
inline bool bit(uint32_t counter, int i) {
  return (counter >> (BITS - 1 - i)) & 1;
}

// The picture for `counter`, B, G, R, 255 per texel, rows of width × 4 bytes.
inline std::vector<uint8_t> picture(uint32_t counter, int width, int height) {
  const Geometry g = geometry(counter, width, height);
  std::vector<uint8_t> bgra(size_t(width) * height * 4);
  auto put = [&](int x, int y, uint32_t rgb) {
    uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 255;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
      texture(x, (y + g.offset) % PERIOD, p);
      p[3] = 255;
    }
  for (int y = g.box_y; y < std::min(height, g.box_y + g.box_height); ++y)
    for (int x = g.box_x; x < std::min(width, g.box_x + g.box_width); ++x)
      put(x, y, BOX_COLOUR);
  for (int i = 0; i < BITS; ++i) {
    const bool one = bit(counter, i);
    for (int row = 0; row < 2; ++row)
      for (int y = row * g.block_height; y < std::min(height, (row + 1) * g.block_height); ++y)
        for (int x = i * g.block_width; x < std::min(width, (i + 1) * g.block_width); ++x)
          put(x, y, (one != (row == 1)) ? ONE_COLOUR : ZERO_COLOUR);
  }
  return bgra;
}

// Reads the counter from a luma plane (or any 8-bit plane) of the picture at any scale; none
// unless every block and its inverse beneath are clearly apart (a torn, blurred or damaged
// picture does not read).
inline std::optional<uint32_t> read(std::span<const uint8_t> luma, int width, int height) {
  if (width < BITS * 3 || height < 24 || luma.size() < size_t(width) * height)
    return std::nullopt;
  const double bw = double(width) / BITS, bh = double(height) / 12;
  auto mean = [&](double cx, double cy) {
    const int rx = std::max(1, int(bw / 6)), ry = std::max(1, int(bh / 6));
    int sum = 0, n = 0;
    for (int y = int(cy) - ry; y <= int(cy) + ry; ++y)
      for (int x = int(cx) - rx; x <= int(cx) + rx; ++x, ++n)
        sum += luma[size_t(y) * width + x];
    return sum / n;
  };
  uint32_t value = 0;
  for (int i = 0; i < BITS; ++i) {
    const double cx = (i + 0.5) * bw;
    const int top = mean(cx, 0.5 * bh), under = mean(cx, 1.5 * bh);
    const bool one = top > 170 && under < 80, zero = top < 80 && under > 170;
    if (one == zero)
      return std::nullopt;
    value = value << 1 | uint32_t(one);
  }
  return value;
}

} // namespace tarvi_test::counter
