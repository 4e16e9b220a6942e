#pragma once
// Classifies 10 ms blocks as silence, possible speech or clear speech from the two speech
// probabilities and the block's level against a slowly tracked noise floor.
#include <cstdint>
#include <optional>

namespace tarvi_client::voice {

// The gate's thresholds, in one place. The speech probabilities come from the noise
// suppressor of the processing module (see audio_processing.h); its prior probability runs
// lower on speech than a neural detector's, and these figures were set on recorded speech
// and noise so that speech opens a burst within its first frames and steady noise never does.
struct GateThresholds {
  static constexpr float CLEAR_SPEECH_PROBABILITY = 0.5f;
  static constexpr float POSSIBLE_SPEECH_PROBABILITY = 0.3f;
  static constexpr float ABOVE_FLOOR_DB = 6.0f;
  // More removed by the processing than this is echo or noise, not the user's voice.
  static constexpr float MAX_PROCESSING_LOSS_DB = 15.0f;
  static constexpr float FLOOR_FALL = 0.1f;     // of the distance, per block
  static constexpr float FLOOR_RISE_DB = 0.02f; // per block: 2 dB a second
};

class BlockClassifier {
public:
  // `level` and `clean_level` in dB; probabilities between 0 and 1 (p_clean may be NaN).
  std::uint8_t classify(float level, float clean_level, float p_device, float p_clean);

  std::optional<float> noise_floor;
  float last_level = -100.0f;
};

// 10 * log10(max(mean square, 1e-12)).
float level_db(const float* samples, std::size_t n);

} // namespace tarvi_client::voice
