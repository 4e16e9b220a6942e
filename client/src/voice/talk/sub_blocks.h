#pragma once
// A 10 ms block seen as 20 sub-blocks of 0.5 ms. The gain stages hold one gain at each
// sub-block boundary and ramp linearly between them, so a gain never steps inside a block and
// a gain that suits a sub-block's peak at both of its ends suits every sample in it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

namespace tarvi_client::voice {

inline constexpr std::size_t SUB_BLOCKS = 20;

using SubBlockPeaks = std::array<float, SUB_BLOCKS>;
using BoundaryGains = std::array<float, SUB_BLOCKS + 1>;

inline std::size_t sub_block_begin(std::size_t j, std::size_t n) {
  return j * n / SUB_BLOCKS;
}

inline SubBlockPeaks sub_block_peaks(std::span<const float> block) {
  SubBlockPeaks peaks{};
  for (std::size_t j = 0; j < SUB_BLOCKS; ++j)
    for (std::size_t i = sub_block_begin(j, block.size()); i < sub_block_begin(j + 1, block.size());
         ++i)
      peaks[j] = std::max(peaks[j], std::abs(block[i]));
  return peaks;
}

// Multiplies sub-block j by a ramp from gains[j] at its first sample towards gains[j + 1],
// which the next sub-block starts with.
inline void apply_gain_ramps(std::span<float> block, const BoundaryGains& gains) {
  for (std::size_t j = 0; j < SUB_BLOCKS; ++j) {
    const std::size_t begin = sub_block_begin(j, block.size());
    const std::size_t end = sub_block_begin(j + 1, block.size());
    if (end == begin)
      continue;
    const float step = (gains[j + 1] - gains[j]) / static_cast<float>(end - begin);
    for (std::size_t i = begin; i < end; ++i)
      block[i] *= gains[j] + step * static_cast<float>(i - begin);
  }
}

} // namespace tarvi_client::voice
