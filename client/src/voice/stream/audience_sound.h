#pragma once
// The share's viewers as its sound encoder sees them.
#include "client/src/voice/stream/share_sound_encoder.h"
#include "common/src/video/audience.h"

#include <memory>

namespace tarvi_client::voice {

class AudienceSound : public SoundAudience {
public:
  explicit AudienceSound(std::shared_ptr<tarvi_common::video::Audience> audience)
      : audience_(std::move(audience)) {}
  std::optional<float> worst_sound_loss() override;

private:
  std::shared_ptr<tarvi_common::video::Audience> audience_;
};

} // namespace tarvi_client::voice
