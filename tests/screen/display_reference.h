/*
 * Scales an NV12 picture to an RGB picture in memory, one output pixel at a time. Tap count,
 * reach, chroma shift and colour rows come from the program's own show_constants, and only the
 * arithmetic that applies them is written out here. Luma is taken from the nearest texel or from a
 * square of weighted taps, chroma is blended from four pairs, and one matrix row per channel turns
 * the three values into a byte. A generator makes input pictures in the same NV12 form for either
 * luma range.
 */
#pragma once
// The display filter's arithmetic on the CPU, texel for texel as the GL shader does it: the
// reference the GL output is compared with, and the scaler the end-to-end tests judge a
// screenshot by.
#include "screen/src/watch/present/show_constants.h"
#include "tests/screen/xvfb_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tarvi_test {

// An NV12 picture in memory.
struct Nv12 {
  // Both sizes must be even and at least 2: chroma has width / 2 pairs per row, and the sampling
  // below clamps to the last pair.
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> luma;   // width × height
  std::vector<uint8_t> chroma; // (width / 2) × (height / 2) pairs of U, V
  uint8_t y(int x, int row) const { return luma[size_t(row) * width + size_t(x)]; }
  // k is 0 for U and 1 for V. With width 8, x 1, row 2, k 1 the index is (2 * 4 + 1) * 2 + 1 = 19.
  uint8_t uv(int x, int row, int k) const {
    return chroma[(size_t(row) * (width / 2) + size_t(x)) * 2 + size_t(k)];
  }
};

// Weight of a texel at distance t, which must not be negative. It is 1 at 0, 0.5625 at 0.5, 0 at
// 1, -0.0625 at 1.5 and 0 from 2 on, so sharp edges can overshoot.
inline float catmull_rom(float t) {
  if (t < 1)
    return (1.5f * t - 2.5f) * t * t + 1;
  if (t < 2)
    return ((2.5f - 0.5f * t) * t - 4) * t + 2;
  return 0;
}

// The output of `shown_w` × `shown_h` pixels, row by row.
inline std::vector<Rgb> reference_display(const Nv12& p, int shown_w, int shown_h, bool full_range,
                                          bool bt709) {
  using tarvi_screen::watch::present::show_constants;
  const auto k =
      show_constants(p.width, p.height, p.width, p.height, shown_w, shown_h, full_range, bt709);
  const int w = int(p.width), h = int(p.height), cw = w / 2, ch = h / 2;
  std::vector<Rgb> out(size_t(shown_w) * size_t(shown_h));
  for (int oy = 0; oy < shown_h; ++oy)
    for (int ox = 0; ox < shown_w; ++ox) {
      const float ax = (ox + 0.5f) / shown_w, ay = (oy + 0.5f) / shown_h;
      float y;
      if (k.taps == 0) {
        y = p.y(std::min(int(ax * w), w - 1), std::min(int(ay * h), h - 1)) / 255.0f;
      } else {
        // Whole numbers are texel centres here. With 4 taps and cx 10.3, fx is 10 + 1 - 2 = 9, so
        // the taps are texels 9 to 12, two on each side.
        const float cx = ax * w - 0.5f, cy = ay * h - 0.5f;
        const int fx = int(std::floor(cx)) + 1 - k.taps / 2;
        const int fy = int(std::floor(cy)) + 1 - k.taps / 2;
        // The weights don't add up to 1 once reach stretches them; dividing by tx * ty keeps a
        // flat area at its value.
        float sum = 0, tx = 0, ty = 0;
        for (int i = 0; i < k.taps; ++i)
          tx += catmull_rom(std::abs(cx - float(fx + i)) / k.reach[0]);
        for (int j = 0; j < k.taps; ++j)
          ty += catmull_rom(std::abs(cy - float(fy + j)) / k.reach[1]);
        for (int j = 0; j < k.taps; j += 2)
          for (int i = 0; i < k.taps; i += 2) {
            // The 2 × 2 block is clamped as a whole while its weights keep the unclamped
            // positions: a pair at -3 and -2 reads texels 0 and 1, not 0 twice.
            const int x0 = std::clamp(fx + i, 0, std::max(w - 2, 0));
            const int y0 = std::clamp(fy + j, 0, std::max(h - 2, 0));
            for (int dy = 0; dy < 2; ++dy)
              for (int dx = 0; dx < 2; ++dx) {
                const float wx = catmull_rom(std::abs(cx - float(fx + i + dx)) / k.reach[0]);
                const float wy = catmull_rom(std::abs(cy - float(fy + j + dy)) / k.reach[1]);
                sum += p.y(x0 + dx, y0 + dy) / 255.0f * wx * wy;
              }
          }
        y = sum / (tx * ty);
      }
      // Chroma: bilinear with edges clamped, as a GL linear sampler does.
      const float sx = std::clamp(ax * w / 2 + k.shift, 0.5f, w / 2.0f - 0.5f);
      const float sy = std::clamp(ay * h / 2, 0.5f, h / 2.0f - 0.5f);
      const float ux = sx - 0.5f, uy = sy - 0.5f;
      const int ix = int(std::floor(ux)), iy = int(std::floor(uy));
      const float fxr = ux - ix, fyr = uy - iy;
      std::array<float, 2> uv{};
      for (int c = 0; c < 2; ++c) {
        // At the last column ix + 1 is cw, one past the end; its weight is 0 there, but the read
        // must still stay inside.
        auto at = [&](int x, int row) {
          return p.uv(std::clamp(x, 0, cw - 1), std::clamp(row, 0, ch - 1), c) / 255.0f;
        };
        uv[c] = (at(ix, iy) * (1 - fxr) + at(ix + 1, iy) * fxr) * (1 - fyr) +
                (at(ix, iy + 1) * (1 - fxr) + at(ix + 1, iy + 1) * fxr) * fyr;
      }
      // Samples are 0 to 1, m[3] is the offset. Clamping before rounding stops out-of-range
      // colours from wrapping in the byte.
      auto row = [&](const std::array<float, 4>& m) {
        const float v = m[0] * y + m[1] * uv[0] + m[2] * uv[1] + m[3];
        return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
      };
      out[size_t(oy) * size_t(shown_w) + size_t(ox)] = {row(k.red), row(k.green), row(k.blue)};
    }
  return out;
}

// Test pictures: colour bars over the top half, and a pattern of thin lines and single-pixel
// dots like text below.
inline Nv12 test_picture(uint32_t width, uint32_t height, bool full_range) {
  Nv12 p{width, height, std::vector<uint8_t>(size_t(width) * height),
         std::vector<uint8_t>(size_t(width / 2) * (height / 2) * 2)};
  const uint8_t lo = full_range ? 0 : 16, hi = full_range ? 255 : 235;
  struct Bar {
    uint8_t y, u, v;
  };
  const Bar bars[] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  // Stretches luma from 16..235 to lo..hi: in full range 81 becomes 65 * 255 / 219 = 75, in
  // limited range it stays 81.
  auto fit = [&](uint8_t v) { return uint8_t(lo + (v - 16) * (hi - lo) / 219); };
  for (uint32_t row = 0; row < height; ++row)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t y;
      if (row < height / 2)
        y = fit(bars[x * 8 / width].y);
      else
        y = ((x % 7 == 0) || (row % 5 == 0) || ((x * 3 + row) % 11 == 0)) ? hi : lo;
      p.luma[size_t(row) * width + x] = y;
    }
  for (uint32_t row = 0; row < height / 2; ++row)
    for (uint32_t x = 0; x < width / 2; ++x) {
      const bool barred = row < height / 4;
      // Chroma column x lies over luma column 2x, so both planes change bars at the same place.
      const Bar& b = bars[x * 2 * 8 / width];
      p.chroma[(size_t(row) * (width / 2) + x) * 2] = barred ? b.u : 128;
      p.chroma[(size_t(row) * (width / 2) + x) * 2 + 1] = barred ? b.v : 128;
    }
  return p;
}

} // namespace tarvi_test
