#pragma once
// Codes a share's sound into 10 ms two-channel Opus packets and sends them as share-sound
// datagrams while some viewer wants sound, repeating the previous packet when viewers lose.
#include "client/src/core/voice_link.h"
#include "client/src/voice/codec/opus_codec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_client::voice {

// The viewers of the share, as far as its sound is concerned; read under the share's lock.
class SoundAudience {
public:
  virtual ~SoundAudience() = default;
  // The largest smoothed loss among the viewers that want sound (NaN losses passed over, 0
  // when none is left); none when no viewer wants sound.
  virtual std::optional<float> worst_sound_loss() = 0;
};

class ShareSoundEncoder {
public:
  ShareSoundEncoder(std::weak_ptr<SoundAudience> share, std::shared_ptr<VoiceLink> connection,
                    std::uint16_t own_peer);

  // Interleaved two-channel samples at 48,000 Hz, any count.
  void push(std::span<const float> input);

  std::uint16_t sequence() const { return sequence_; }

private:
  OpusEncoderPtr encoder_;
  std::vector<float> values_;
  std::vector<std::uint8_t> last_packet_;
  std::uint32_t silent_blocks_ = 20;
  std::uint16_t sequence_ = 0;
  std::weak_ptr<SoundAudience> share_;
  std::shared_ptr<VoiceLink> connection_;
  std::uint16_t own_peer_;
};

} // namespace tarvi_client::voice
