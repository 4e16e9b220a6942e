/*
 * Divides the refresh rate by a rounded divisor of at least 1: 165 Hz and 60 wished give 55.
 */
#include "screen/src/share/capture_rate.h"

#include <algorithm>
#include <cmath>

namespace tarvi_screen::share {

double capture_rate_for(uint32_t wished, std::optional<uint32_t> refresh) {
  const double f = std::max(wished, 1u);
  const double r = refresh && *refresh >= 2 ? *refresh : f;
  return r / std::max(std::round(r / f), 1.0);
}

} // namespace tarvi_screen::share
