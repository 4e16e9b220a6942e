#include "client/src/voice/talk/gain_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvi_client::voice {
namespace {

// After the first 400 ms the speech level follows about the last second of speech.
constexpr float LEVEL_LEAK = 0.01f;
// The peak margin rises quickly to louder peaks and forgets them over a few seconds of speech,
// so it sits near the loudest peaks rather than the typical ones.
constexpr float CREST_RISE = 1.0f;
constexpr float CREST_FALL = 0.002f;
constexpr float MAX_CREST_DB = 30.0f;
// The noise level moves a tenth of the way to each block's level, but rises at most 0.02 dB a
// block (2 dB a second): steady noise is met evenly from both sides, while speech, far above
// it, lifts it only slowly and its pauses bring it back down at once.
constexpr float NOISE_FALL = 0.1f;
constexpr float NOISE_RISE = 0.1f;
constexpr float NOISE_MAX_RISE_DB = 0.02f;
constexpr float SILENCE_DB = -120.0f;

float from_db(float db) {
  return std::pow(10.0f, db / 20.0f);
}

float to_db(float gain) {
  return 20.0f * std::log10(gain);
}

} // namespace

GainController::GainController(GainSettings settings)
    : settings_(settings),
      gain_db_(std::clamp(settings.initial_gain_db, 0.0f, settings.max_gain_db)) {}

void GainController::estimate(float level_db, float peak_db, bool speech) {
  if (speech)
    estimate_speech(level_db, peak_db);
  if (!noise_db_)
    noise_db_ = level_db;
  else if (level_db < *noise_db_)
    *noise_db_ += NOISE_FALL * (level_db - *noise_db_);
  else
    *noise_db_ += std::min(NOISE_RISE * (level_db - *noise_db_), NOISE_MAX_RISE_DB);
}

void GainController::estimate_speech(float level_db, float peak_db) {
  // The level is a mean of the blocks' power: the loud parts of speech make it, and the quiet
  // ends of words that a detector still counts as speech hardly move it.
  const float power = std::pow(10.0f, level_db / 10.0f);
  if (!confident()) {
    ++speech_blocks_;
    speech_power_ += (power - speech_power_) / static_cast<float>(speech_blocks_);
    loudest_peak_db_ = std::max(loudest_peak_db_, peak_db);
    // While the level was forming, a margin against it meant little: the peak margin starts
    // from the loudest peak of that time, measured against the level now trusted.
    if (confident())
      crest_db_ = std::clamp(loudest_peak_db_ - speech_level_db(), 0.0f, MAX_CREST_DB);
    return;
  }
  speech_power_ += LEVEL_LEAK * (power - speech_power_);
  const float margin = std::clamp(peak_db - speech_level_db(), 0.0f, MAX_CREST_DB);
  crest_db_ += (margin > crest_db_ ? CREST_RISE : CREST_FALL) * (margin - crest_db_);
}

float GainController::speech_level_db() const {
  return 10.0f * std::log10(std::max(speech_power_, 1e-12f));
}

float GainController::aim_db() const {
  // Before the level is trusted: the initial gain, or less where the loudest peak of speech so
  // far would pass the headroom with it (so that loud speech is not raised between its peaks).
  if (!confident())
    return std::min(settings_.initial_gain_db,
                    -settings_.headroom_db - settings_.fixed_gain_db - loudest_peak_db_);
  return -settings_.headroom_db - settings_.fixed_gain_db - (speech_level_db() + crest_db_);
}

float GainController::noise_limit_db() const {
  if (!noise_db_)
    return settings_.max_gain_db;
  return settings_.max_output_noise_level_dbfs - settings_.fixed_gain_db - *noise_db_;
}

void GainController::process(std::span<float> block, float speech_probability) {
  if (block.empty())
    return;
  const SubBlockPeaks peaks = sub_block_peaks(block);
  double energy = 0;
  for (float x : block)
    energy += static_cast<double>(x) * x;
  const float peak = *std::max_element(peaks.begin(), peaks.end());
  const float level_db = static_cast<float>(
      10.0 * std::log10(std::max(energy / static_cast<double>(block.size()), 1e-12)));
  const float peak_db = peak > 0.0f ? to_db(peak) : SILENCE_DB;
  const bool speech = speech_probability > SPEECH_PROBABILITY && noise_db_ &&
                      level_db > *noise_db_ + SPEECH_ABOVE_NOISE_DB;
  estimate(level_db, peak_db, speech);

  const float seconds = static_cast<float>(block.size()) / 48000.0f;
  const float max_step = settings_.max_gain_change_db_per_second * seconds;
  // The slow moves follow the speech; the noise limit and the maximum hold at once (the
  // noise level itself moves slowly, but the first blocks may find the gain far above it).
  const float limit_db = std::clamp(noise_limit_db(), 0.0f, settings_.max_gain_db);
  const float aim = std::clamp(aim_db(), 0.0f, settings_.max_gain_db);
  const float start = from_db(std::min(gain_db_, limit_db));
  const float end =
      from_db(std::min(gain_db_ + std::clamp(aim - gain_db_, -max_step, max_step), limit_db));

  // The most each sub-block may be raised without its peak passing the headroom; a drop to it
  // holds for the rest of the block and beyond.
  const float fixed = from_db(settings_.fixed_gain_db);
  const float allowed_peak = from_db(-settings_.headroom_db) / fixed;
  float cap = std::numeric_limits<float>::infinity();
  auto fit = [&](std::size_t j) {
    if (peaks[j] > 0.0f)
      cap = std::min(cap, std::max(1.0f, allowed_peak / peaks[j]));
  };
  BoundaryGains gains{};
  fit(0);
  gains[0] = std::min(start, cap);
  for (std::size_t k = 1; k <= SUB_BLOCKS; ++k) {
    fit(std::min(k, SUB_BLOCKS - 1));
    const float ramp = start + (end - start) * static_cast<float>(k) / SUB_BLOCKS;
    gains[k] = std::min(ramp, cap);
  }
  gain_db_ = to_db(gains[SUB_BLOCKS]);
  for (float& g : gains)
    g *= fixed;
  apply_gain_ramps(block, gains);
  limiter_.process(block);
}

} // namespace tarvi_client::voice
