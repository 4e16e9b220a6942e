/*
 * Lowers or lifts a rendition's size cap by comparing the bytes it produced with its target rate.
 * update_size_cap gathers bytes over windows of at least 500 ms and keeps three counters in the
 * Rendition, so that mostly a repeated finding changes the cap. A cap of 0 means none, and true is
 * returned only when the cap changed.
 */
#include "screen/src/share/detail/size_cap.h"

#include "screen/src/share/renditions/quality_ladder.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarvi_screen::share {

namespace {

using namespace std::chrono_literals;

constexpr std::array<uint16_t, 8> LADDER{360, 480, 540, 720, 900, 1080, 1440, 2160};
constexpr auto SHORTEST_WINDOW = 500ms;
constexpr auto PAUSE_AFTER_CHANGE = 250ms;

// Bits per pixel and picture that `target` gives a picture of `size` at `fps`. The product
// is taken in 64 bits: 8192 × 8192 × 240 does not fit in 32.
double bits_per_pixel(uint32_t target, encoder::PictureSize size, uint32_t fps) {
  const uint64_t pixels = size.area() * fps;
  return pixels == 0 ? 0 : static_cast<double>(target) / static_cast<double>(pixels);
}

encoder::PictureSize scale(encoder::PictureSize base, uint32_t s) {
  return scaled_size(base.width, base.height, s);
}

// The largest size that still gets 0.045 bits per pixel, 360 failing all.
std::optional<uint16_t> step_down(encoder::PictureSize base, uint32_t m, uint32_t cap_n,
                                  uint32_t target, uint32_t fps) {
  // The walk ends at 360, which is handled below because it needs no minimum of bits.
  for (auto it = LADDER.rbegin(); *it != 360; ++it) {
    const uint16_t s = *it;
    if (m > s && cap_n > s && bits_per_pixel(target, scale(base, s), fps) >= 0.045)
      return s;
  }
  if (m > 360 && cap_n > 360)
    return 360;
  return std::nullopt;
}

} // namespace

bool update_size_cap(Rendition& r, encoder::PictureSize picture, uint64_t bytes,
                     Clock::time_point now) {
  encoder::PictureSize base = picture;
  if (r.quality.lines != 0 && r.quality.lines < std::min(base.width, base.height))
    base = scale(base, r.quality.lines);
  const uint32_t m = std::min(base.width, base.height);
  const uint32_t fps = r.encoder ? std::max<uint32_t>(r.encoder->fps(), 1) : 1;
  const uint32_t target = r.target_rate();

  if (!r.window_start)
    r.window_start = now;
  r.window_bytes += bytes;
  // After a change the window starts 250 ms ahead; until then the elapsed time counts as zero.
  const auto elapsed = now > *r.window_start ? now - *r.window_start : Clock::duration{0};
  if (elapsed < SHORTEST_WINDOW)
    return false;
  // Bits per second over the target: 125000 bytes in 500 ms are 2000000, a ratio of 2 for a target
  // of 1000000.
  const double ratio = static_cast<double>(r.window_bytes) * 8 /
                       std::chrono::duration<double>(elapsed).count() / target;
  r.window_start = now;
  r.window_bytes = 0;

  const uint16_t cap = r.size_cap;
  const uint32_t cap_n = cap == 0 ? 65535 : cap;

  uint32_t over = 0;
  if (ratio > 1.3) {
    over = r.over_count + 1;
  } else if (ratio > 0.7) {
    const auto size = cap != 0 && cap < m ? scale(base, cap) : base;
    over = bits_per_pixel(target, size, fps) < 0.03 ? r.over_count + 1 : 0;
  }
  // A ratio above 1.8 shrinks the picture at once, while milder excess needs two windows in a row.
  r.over_count = ratio > 1.8 ? 2 : over;
  r.under_count = ratio < 0.35 ? r.under_count + 1 : 0;

  std::optional<uint16_t> up;
  // Finds the next step above the cap but below the base size: with a base of 1080, a cap of 720
  // gives 900, and a cap of 900 gives none, which later lifts the cap altogether.
  for (uint16_t s : LADDER)
    if (m > s && cap_n < s) {
      up = s;
      break;
    }
  if (ratio < 1.3) {
    const auto size = up && *up < m ? scale(base, *up) : base;
    r.room_count = bits_per_pixel(target, size, fps) >= 0.06 ? r.room_count + 1 : 0;
  } else {
    r.room_count = 0;
  }

  std::optional<uint16_t> next;
  // Three windows far below the target remove the cap in one go; eight with room to spare climb a
  // single step. Climbing asks for 0.06 bits per pixel where shrinking settles for 0.045, which
  // keeps the cap from swinging between two steps.
  if (r.over_count < 2) {
    if (cap != 0) {
      if (r.under_count >= 3)
        next = 0;
      else if (r.room_count >= 8)
        next = up.value_or(0);
    }
  } else {
    next = step_down(base, m, cap_n, target, fps);
  }
  if (!next || *next == r.size_cap)
    return false;
  r.size_cap = *next;
  r.window_start = now + PAUSE_AFTER_CHANGE;
  r.window_bytes = 0;
  r.over_count = 0;
  r.room_count = 0;
  r.under_count = 0;
  return true;
}

} // namespace tarvi_screen::share
