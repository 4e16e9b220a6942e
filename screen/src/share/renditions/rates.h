#pragma once
// Rates as the encoders take them: bits per second in 32 bits.
#include <cmath>
#include <cstdint>

namespace tarvi_screen::share {

// Rounded to the nearest (halves away from zero) and clamped to 0 .. 4,294,967,295; a value
// that is not a number counts as 0.
inline uint32_t round_rate(double rate) {
  if (!(rate > 0))
    return 0;
  if (rate >= 4294967295.0)
    return UINT32_MAX;
  return static_cast<uint32_t>(std::round(rate));
}

} // namespace tarvi_screen::share
