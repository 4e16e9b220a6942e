/*
 * Turns a viewer's loss into a recovery shard count by binary search over a binomial tail, and
 * separately lowers a wanted count until the transform fits 65,536 positions. Neither calculation
 * keeps state.
 */
#include "common/src/video/recovery_plan.h"

#include <algorithm>
#include <cmath>

namespace tarvi_common::video {

namespace {

constexpr double TARGET_PICTURE_LOSS = 0.001; // one lost picture in a thousand

// Probability that more than k of `total` shards are lost, each independently with p.
double more_than_lost(uint32_t total, uint32_t k, double p) {
  double term = std::pow(1.0 - p, static_cast<double>(total));
  double sum = term;
  const double ratio = p / (1.0 - p);
  for (uint32_t i = 0; i < k; ++i) {
    // Steps from the chance of exactly i losses to that of i + 1.
    term *= static_cast<double>(total - i) / static_cast<double>(i + 1) * ratio;
    sum += term;
  }
  return std::max(0.0, 1.0 - sum);
}

unsigned ceil_log2(uint32_t v) {
  unsigned bits = 0;
  while ((uint64_t{1} << bits) < v)
    ++bits;
  return bits;
}

} // namespace

uint32_t plan_recovery_shards(uint64_t delivered, float loss, uint32_t n) {
  const double p = std::isnan(loss) ? 0.5 : std::min(static_cast<double>(loss), 0.5);
  const double estimate =
      delivered == 0 ? 1.0 : std::min(3.0 / static_cast<double>(delivered), 1.0);
  // Three over the deliveries bounds a loss not yet seen; it only decides whether zero shards
  // suffice, as the search uses p.
  const double c = std::max(p, estimate);
  if (c < 1.0 &&
      std::max(0.0, 1.0 - std::pow(1.0 - c, static_cast<double>(n))) <= TARGET_PICTURE_LOSS)
    return 0;
  if (n < 4)
    return 1;
  // hi is returned untested, so heavy loss can miss the target.
  uint32_t lo = 1, hi = n / 2;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (more_than_lost(n + mid, mid, p) > TARGET_PICTURE_LOSS)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t clamp_recovery_shards(uint32_t n, uint32_t wanted) {
  uint32_t r = n >= 65535 ? 0 : std::min(wanted, 65535 - n);
  // With n = 40000 and wanted = 30000, r starts at 25535 and stops at 16384, where 16384 + 40000
  // fits.
  for (; r > 0; --r) {
    if (n <= 65536 && r <= 65536 &&
        (uint64_t{1} << std::min(ceil_log2(n), ceil_log2(r))) + std::max(n, r) <= 65536)
      return r;
  }
  return 0;
}

} // namespace tarvi_common::video
