/*
 * Reduces the share's viewers, read under the audience's mutex, to the one loss figure that
 * decides whether sound is encoded and the previous packet repeated.
 */
#include "client/src/voice/stream/audience_sound.h"

#include <cmath>
#include <mutex>

namespace tarvi_client::voice {

std::optional<float> AudienceSound::worst_sound_loss() {
  std::lock_guard lock(audience_->mutex);
  std::optional<float> worst;
  for (const auto& v : audience_->viewers) {
    if (!v.sound)
      continue;
    if (!worst)
      worst = 0.0f;
    if (!std::isnan(v.loss) && v.loss > *worst)
      worst = v.loss;
  }
  return worst;
}

} // namespace tarvi_client::voice
