/*
 * Measures block levels and sorts blocks into three classes. classify first updates the noise
 * floor and the previous level, which carry over from block to block, so it must see the blocks in
 * order and once each.
 */
#include "client/src/voice/talk/block_classifier.h"

#include "client/src/voice/talk/burst_gate.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::voice {

float level_db(const float* s, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    sum += static_cast<double>(s[i]) * s[i];
  double mean = n ? sum / static_cast<double>(n) : 0.0;
  return static_cast<float>(10.0 * std::log10(std::max(mean, 1e-12)));
}

std::uint8_t BlockClassifier::classify(float level, float clean_level, float p_device,
                                       float p_clean) {
  using T = GateThresholds;
  bool above = false;
  // Near-digital silence, such as the -120 that level_db gives an empty block, must not drag the
  // floor down.
  if (level > -100.0f) {
    if (!noise_floor)
      noise_floor = level;
    // From a floor of -50, a block at -70 moves it to -52, but one at -30 only to -49.98.
    if (level < *noise_floor)
      *noise_floor += T::FLOOR_FALL * (level - *noise_floor);
    else
      *noise_floor += T::FLOOR_RISE_DB;
    above = level - *noise_floor > T::ABOVE_FLOOR_DB;
  }
  const float previous = last_level;
  last_level = level;
  const float p = std::isnan(p_clean) ? p_device : std::min(p_device, p_clean);
  // Using the quieter of two device levels keeps a sudden rise from counting as processing loss.
  if (p > T::CLEAR_SPEECH_PROBABILITY && above &&
      std::min(level, previous) - clean_level < T::MAX_PROCESSING_LOSS_DB)
    return CLEAR_SPEECH;
  if (p_clean > T::POSSIBLE_SPEECH_PROBABILITY)
    return POSSIBLE_SPEECH;
  return SILENCE;
}

} // namespace tarvi_client::voice
