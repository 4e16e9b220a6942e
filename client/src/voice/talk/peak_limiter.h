#pragma once
// A limiter without look-ahead beyond the block in hand: each sub-block's envelope rises at
// once to its peak and falls back smoothly, and the gain keeps the envelope under a ceiling
// below full scale.
#include "client/src/voice/talk/sub_blocks.h"

#include <span>

namespace tarvi_client::voice {

class PeakLimiter {
public:
  static constexpr float CEILING = 0.891f; // -1 dBFS
  static constexpr float RELEASE_SECONDS = 0.05f;

  // Limits one block of 48,000 Hz samples in place.
  void process(std::span<float> block);

private:
  float envelope_ = 0.0f;
  float gain_ = 1.0f; // at the end of the last block
};

} // namespace tarvi_client::voice
