#pragma once
// How many recovery shards a picture of n originals gets.
#include <cstdint>

namespace tarvi_common::video {

// The recovery shards one viewer needs so that at most one picture in a thousand is lost:
// from the shards delivered to it since it last reported a loss, its smoothed loss and the
// picture's original count. Never more than n / 2 (and 1 for fewer than 4 originals).
uint32_t plan_recovery_shards(uint64_t delivered, float loss, uint32_t n);

// The largest recovery count not above `wanted` that the code takes with n originals and that
// keeps n + count within the 16-bit header fields; 0 when there is none.
uint32_t clamp_recovery_shards(uint32_t n, uint32_t wanted);

} // namespace tarvi_common::video
