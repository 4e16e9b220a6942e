#include "client/src/voice/talk/peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::voice {

void PeakLimiter::process(std::span<float> block) {
  if (block.empty())
    return;
  const SubBlockPeaks peaks = sub_block_peaks(block);
  const float sub_block_samples = static_cast<float>(block.size()) / SUB_BLOCKS;
  const float release = std::exp(-sub_block_samples / (RELEASE_SECONDS * 48000.0f));
  SubBlockPeaks gains{};
  for (std::size_t j = 0; j < SUB_BLOCKS; ++j) {
    envelope_ = std::max(peaks[j], envelope_ * release);
    gains[j] = envelope_ > CEILING ? CEILING / envelope_ : 1.0f;
  }
  // A boundary takes the lower gain of the sub-blocks on either side, so each ramp stays at or
  // under the gain its own sub-block needs.
  BoundaryGains boundary{};
  boundary[0] = std::min(gain_, gains[0]);
  for (std::size_t k = 1; k < SUB_BLOCKS; ++k)
    boundary[k] = std::min(gains[k - 1], gains[k]);
  boundary[SUB_BLOCKS] = gains[SUB_BLOCKS - 1];
  gain_ = boundary[SUB_BLOCKS];
  apply_gain_ramps(block, boundary);
  // Rounding in the ramps must not reach full scale either.
  for (float& x : block)
    x = std::clamp(x, -CEILING, CEILING);
}

} // namespace tarvi_client::voice
