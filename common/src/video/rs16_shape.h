#pragma once
// The counts and shard sizes the recovery code takes, which of its two forms a count pair uses,
// and how a shard's bytes are laid into the 64-byte chunks the transforms work on.
#include "common/src/video/rs16_kernels.h"
#include "platform/src/error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace tarvi_common::video::rs16 {

inline constexpr size_t MAX_SHARDS = 65536;

// High rate: the recovery shards sit in front of the originals in chunks of
// next_pow2(recoveries) positions. Low rate: the originals fill one chunk of next_pow2(originals)
// positions and the recovery shards follow it. The two give different bytes, so every client
// must choose alike.
enum class Rate { High, Low };

struct Shape {
  size_t originals = 0;
  size_t recoveries = 0;
  size_t shard_bytes = 0;
  Rate rate = Rate::High;
  size_t chunk = 0;  // positions per transform: next_pow2(recoveries) or next_pow2(originals)
  size_t stride = 0; // bytes a shard takes inside the coder: shard_bytes rounded up to 64
};

size_t next_pow2(size_t n);

// Whether the code takes these counts: at least one of each, and
// next_pow2(min(originals, recoveries)) + max(originals, recoveries) <= 65,536.
bool supports(size_t originals, size_t recoveries);

tarvi::Result<Shape> shape_for(size_t originals, size_t recoveries, size_t shard_bytes);

// Writes a shard of `shape.shard_bytes` bytes into its chunk form at dst (`shape.stride` bytes):
// whole chunks are copied, a partial last chunk of t bytes has its t/2 low bytes moved to offset
// 0 and its t/2 high bytes to offset 32 of a zeroed chunk.
void load_shard(uint8_t* dst, std::span<const uint8_t> src, const Shape& shape);
// Only the partial last chunk of load_shard (nothing where there is none), for a coder that
// takes the whole chunks from the shard itself. Inline: it runs for every original.
inline void load_tail(uint8_t* dst, std::span<const uint8_t> src, const Shape& shape);
// Undoes the tail move of load_shard in place, so that the first shard_bytes bytes are the shard.
void unload_tail(uint8_t* shard, const Shape& shape);

namespace detail {

// n < 32 bytes as two overlapping copies of fixed size, which need no call.
inline void copy_short(uint8_t* dst, const uint8_t* src, size_t n) {
  auto two = [&](auto size) {
    std::memcpy(dst, src, size);
    std::memcpy(dst + n - size, src + n - size, size);
  };
  if (n >= 16)
    two(std::integral_constant<size_t, 16>());
  else if (n >= 8)
    two(std::integral_constant<size_t, 8>());
  else if (n >= 4)
    two(std::integral_constant<size_t, 4>());
  else if (n >= 2)
    two(std::integral_constant<size_t, 2>());
  else if (n == 1)
    dst[0] = src[0];
}

} // namespace detail

inline void load_tail(uint8_t* dst, std::span<const uint8_t> src, const Shape& shape) {
  const size_t whole = shape.shard_bytes / CHUNK_BYTES * CHUNK_BYTES;
  const size_t tail = shape.shard_bytes - whole;
  if (tail == 0)
    return;
  uint8_t* chunk = dst + whole;
  std::memset(chunk, 0, CHUNK_BYTES);
  detail::copy_short(chunk, src.data() + whole, tail / 2);
  detail::copy_short(chunk + 32, src.data() + whole + tail / 2, tail / 2);
}

} // namespace tarvi_common::video::rs16
