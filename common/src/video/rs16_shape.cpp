/*
 * Decides whether a pair of shard counts can be coded, fixes the layout for it, and converts
 * shards to and from the chunk form. shape_for() checks its input and derives the Shape that
 * load_shard() and unload_tail() then rely on without checking again.
 */
#include "common/src/video/rs16_shape.h"

#include "common/src/video/rs16_kernels.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace tarvi_common::video::rs16 {

size_t next_pow2(size_t n) {
  size_t p = 1;
  while (p < n)
    p <<= 1;
  return p;
}

bool supports(size_t originals, size_t recoveries) {
  // The upper limits come first because next_pow2() would shift its result to 0 and loop forever
  // for a count above the largest power of two in size_t.
  if (originals == 0 || recoveries == 0 || originals > MAX_SHARDS || recoveries > MAX_SHARDS)
    return false;
  return next_pow2(std::min(originals, recoveries)) + std::max(originals, recoveries) <= MAX_SHARDS;
}

tarvi::Result<Shape> shape_for(size_t originals, size_t recoveries, size_t shard_bytes) {
  if (!supports(originals, recoveries))
    return tarvi::fail(
        fmt::format("the recovery code does not take {} originals and {} recovery shards",
                    originals, recoveries));
  if (shard_bytes == 0 || shard_bytes % 2 != 0)
    return tarvi::fail(fmt::format(
        "the recovery code takes shards of an even, non-zero size, not {}", shard_bytes));
  Shape s;
  s.originals = originals;
  s.recoveries = recoveries;
  s.shard_bytes = shard_bytes;
  const size_t pn = next_pow2(originals), pr = next_pow2(recoveries);
  // With equal powers both forms are a single transform and give the same bytes; the choice
  // then only follows the faster form.
  if (pn > pr || (pn == pr && originals <= recoveries))
    s.rate = Rate::High;
  else
    s.rate = Rate::Low;
  // With 10 originals and 3 recoveries the powers are 16 and 4, so the rate is High and the chunk
  // 4.
  s.chunk = s.rate == Rate::High ? pr : pn;
  // Rounds up to whole chunks: 100 bytes take 128.
  s.stride = (shard_bytes + CHUNK_BYTES - 1) / CHUNK_BYTES * CHUNK_BYTES;
  return s;
}

void load_shard(uint8_t* dst, std::span<const uint8_t> src, const Shape& shape) {
  std::memcpy(dst, src.data(), shape.shard_bytes / CHUNK_BYTES * CHUNK_BYTES);
  load_tail(dst, src, shape);
}

void unload_tail(uint8_t* shard, const Shape& shape) {
  const size_t whole = shape.shard_bytes / CHUNK_BYTES * CHUNK_BYTES;
  const size_t tail = shape.shard_bytes - whole;
  if (tail == 0)
    return;
  uint8_t* chunk = shard + whole;
  // For a tail of 62 bytes, 31 bytes move from offset 32 to 31; the ranges overlap, hence memmove.
  std::memmove(chunk + tail / 2, chunk + 32, tail / 2);
}

} // namespace tarvi_common::video::rs16
