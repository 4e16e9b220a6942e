#pragma once
// The memory a decoder opened for one coded size takes, and the most one watch may give it. A
// sharer's parameter sets claim the size and the buffer depth, and the buffers follow the claim:
// a stream claiming 8192 × 8192 with 16 pictures of buffer would take gigabytes.
#include <cstdint>

namespace tarvi_screen::decoder {

// Enough for a 7680 × 4320 screen with a few more pictures of buffer than the share side's
// coders keep (they predict from one picture), and for 3840 × 2160 at any depth H.265 allows.
inline constexpr uint64_t MOST_DECODER_BYTES = uint64_t{768} << 20;

// NV12 pictures of `width` × `height` in `slots` places, rounded up as the textures are, with
// the output picture; the device decoder keeps the chroma of each picture it holds apart, and a
// bitstream buffer of two bytes a sample.
constexpr uint64_t decoder_memory_bytes(uint32_t width, uint32_t height, uint32_t slots,
                                        uint32_t alignment) {
  const uint64_t w = (uint64_t{width} + alignment - 1) / alignment * alignment;
  const uint64_t h = (uint64_t{height} + alignment - 1) / alignment * alignment;
  const uint64_t samples = uint64_t{width} * height;
  return w * h * 3 / 2 * (uint64_t{slots} + 1) + samples / 2 * slots + samples * 2;
}

} // namespace tarvi_screen::decoder
