#pragma once
// The adaptive digital gain of the sent voice. It works on each 10 ms block as it comes and
// holds no sample back: the block in hand is measured first, then the gain is applied to the
// same samples.
//
// It estimates the speech level (the mean power of blocks that hold speech, trusted after
// 400 ms of speech) and how far the speech's peaks stand above that level, and aims for a gain
// that puts those peaks `headroom_db` below full scale. Until the level is trusted it aims for
// the initial gain, or less if the loudest speech peak so far would pass the headroom with it.
// The gain moves towards its aim by at most `max_gain_change_db_per_second`, ramped across the
// block's samples. Two limits hold at once instead: the noise level (slow to rise, quick to
// fall) keeps the gain low enough that noise comes out no louder than
// `max_output_noise_level_dbfs`, and where a sub-block's peak would pass the headroom the gain
// drops to what fits and climbs back at the slow rate. The adaptive gain stays between 0 dB
// and `max_gain_db`; the fixed gain and a limiter follow it.
#include "client/src/voice/talk/peak_limiter.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarvi_client::voice {

struct GainSettings {
  float headroom_db = 5.0f;
  float max_gain_db = 50.0f;
  float initial_gain_db = 15.0f;
  float max_gain_change_db_per_second = 6.0f;
  float max_output_noise_level_dbfs = -50.0f;
  float fixed_gain_db = 0.0f;
};

class GainController {
public:
  // Speech blocks before the speech level is trusted: 400 ms.
  static constexpr std::uint32_t CONFIDENT_SPEECH_BLOCKS = 40;
  // A block holds speech when the detector says so and it stands this far above the noise.
  static constexpr float SPEECH_PROBABILITY = 0.5f;
  static constexpr float SPEECH_ABOVE_NOISE_DB = 6.0f;

  explicit GainController(GainSettings settings = {});

  // Applies the gain to one 10 ms block of finite 48,000 Hz samples in place.
  // `speech_probability` (0 to 1) is a detector's view of the same samples.
  void process(std::span<float> block, float speech_probability);

  // The adaptive gain at the end of the last block, in dB.
  float gain_db() const { return gain_db_; }
  bool confident() const { return speech_blocks_ >= CONFIDENT_SPEECH_BLOCKS; }
  std::optional<float> noise_level_dbfs() const { return noise_db_; }

private:
  void estimate(float level_db, float peak_db, bool speech);
  void estimate_speech(float level_db, float peak_db);
  float speech_level_db() const;
  float aim_db() const;
  float noise_limit_db() const;

  GainSettings settings_;
  float gain_db_;
  std::uint32_t speech_blocks_ = 0; // counted up to CONFIDENT_SPEECH_BLOCKS
  float speech_power_ = 0.0f;       // mean square of the speech blocks
  float loudest_peak_db_ = -120.0f; // of the speech blocks before the level is trusted
  float crest_db_ = 0.0f;           // how far the speech's peaks stand above its level
  std::optional<float> noise_db_;
  PeakLimiter limiter_;
};

} // namespace tarvi_client::voice
