/*
 * Turns what a viewer asks for into a step of a fixed ladder and works out the bit rate that fits
 * it. Lines and fps are settled first, because a kbps step is judged against the natural rate of
 * the picture they leave. That rate comes from quality_share, which measures pixels through
 * scaled_size, and then natural_rate; rendition_bitrate runs the same chain for a quality already
 * chosen. A 0 in a field means no limit, which the two comparisons read through as_limit.
 */
#include "screen/src/share/renditions/quality_ladder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <tuple>

namespace tarvi_screen::share {

namespace {

// Each table must run from high to low: snap_down returns the first step reached, so a misplaced
// smaller step would hide larger ones.
constexpr std::array<uint16_t, 8> LINES{2160, 1440, 1080, 900, 720, 540, 480, 360};
constexpr std::array<uint16_t, 11> FPS{240, 165, 144, 120, 90, 60, 45, 30, 20, 15, 10};
constexpr std::array<uint32_t, 12> KBPS{400000, 200000, 100000, 50000, 30000, 20000,
                                        15000,  10000,  7000,   5000,  3000,  2000};
constexpr uint32_t LOWEST_KBPS = 1000;
constexpr uint32_t FLOOR_RATE = 500'000;

// The largest step the value reaches, else the lowest.
template <typename T, size_t N> T snap_down(uint32_t value, const std::array<T, N>& steps, T low) {
  for (T s : steps)
    if (value >= s)
      return s;
  return low;
}

// 0 (no limit) reads as larger than every number.
uint64_t as_limit(uint32_t v) {
  return v == 0 ? UINT64_MAX : v;
}

} // namespace

encoder::PictureSize scaled_size(uint32_t width, uint32_t height, uint32_t lines) {
  const uint64_t m = std::min(width, height);
  if (lines == 0 || lines >= m)
    return {width, height};
  const auto side = [&](uint64_t v, uint32_t least) {
    // Rounds to nearest, then clears the low bit to make the side even: 1366 × 768 at 720 lines
    // gives 1281, then 1280.
    const uint32_t s = static_cast<uint32_t>((uint64_t{lines} * v + m / 2) / m) & ~1u;
    return std::max(s, least);
  };
  return {side(width, 192), side(height, 128)};
}

uint32_t natural_rate(uint32_t share_bitrate, double share) {
  const double r = share_bitrate;
  const double rate = std::max(r * std::pow(share, 0.75), std::min(r, double{FLOOR_RATE}));
  // Written as a negation so that a rate that is not a number also ends as 0 instead of reaching
  // the cast.
  if (!(rate > 0))
    return 0;
  return rate >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(rate);
}

double quality_share(const Quality& q, std::optional<encoder::PictureSize> picture,
                     uint32_t capture_rate) {
  double pixels = 1;
  if (picture && q.lines != 0 && picture->area() != 0) {
    const auto s = scaled_size(picture->width, picture->height, q.lines);
    pixels = static_cast<double>(s.area()) / static_cast<double>(picture->area());
  }
  double rate = 1;
  if (q.fps != 0)
    rate = std::min(static_cast<double>(q.fps) / std::max<uint32_t>(capture_rate, 1), 1.0);
  return pixels * rate;
}

uint32_t rendition_bitrate(const Quality& q, std::optional<encoder::PictureSize> picture,
                           uint32_t share_bitrate, uint32_t capture_rate) {
  uint32_t rate = natural_rate(share_bitrate, quality_share(q, picture, capture_rate));
  // Compared in 64 bits because kbps × 1000 can exceed 32; once the test holds, the product is at
  // most rate, so the next line cannot overflow.
  if (q.kbps != 0 && uint64_t{rate} >= uint64_t{q.kbps} * 1000)
    rate = q.kbps * 1000;
  return rate;
}

Quality snap_quality(const Quality& wish, std::optional<encoder::PictureSize> picture,
                     uint32_t share_bitrate, uint32_t capture_rate) {
  Quality q;
  if (wish.lines != 0) {
    q.lines = snap_down(wish.lines, LINES, uint16_t{360});
    if (picture && q.lines >= std::min(picture->width, picture->height))
      q.lines = 0;
  }
  if (wish.fps != 0) {
    q.fps = snap_down(wish.fps, FPS, uint16_t{10});
    if (q.fps >= std::min<uint32_t>(capture_rate, 65535))
      q.fps = 0;
  }
  if (wish.kbps != 0) {
    // Uses the snapped q, not the wish. For 1920 × 1080 at 8,000,000 bits/s, 720 lines give about
    // 4,354,000: a wish of 6000 kbps snaps to 5000 and becomes 0, while 4000 snaps to 3000 and
    // stays.
    const uint32_t natural = natural_rate(share_bitrate, quality_share(q, picture, capture_rate));
    q.kbps = snap_down(wish.kbps, KBPS, LOWEST_KBPS);
    if (q.kbps >= natural / 1000)
      q.kbps = 0;
  }
  return q;
}

bool quality_below(const Quality& a, const Quality& b) {
  return std::tuple(as_limit(a.kbps), as_limit(a.lines), as_limit(a.fps)) <
         std::tuple(as_limit(b.kbps), as_limit(b.lines), as_limit(b.fps));
}

bool quality_within(const Quality& a, const Quality& limit) {
  return as_limit(a.kbps) <= as_limit(limit.kbps) && as_limit(a.lines) <= as_limit(limit.lines) &&
         as_limit(a.fps) <= as_limit(limit.fps);
}

std::string debug_text(const Quality& q) {
  return fmt::format("Quality {{ lines: {}, fps: {}, kbps: {} }}", q.lines, q.fps, q.kbps);
}

} // namespace tarvi_screen::share
