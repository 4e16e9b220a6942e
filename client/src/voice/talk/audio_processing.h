#pragma once
// The microphone's processing on the WebRTC audio processing module as Debian packages it
// (0.3). That version has neither AEC3, nor AGC2, nor AGC2's recurrent-network speech detector,
// so the processing the microphone wants maps onto it like this:
// - echo canceller: the full-band AEC in delay-agnostic, extended-filter mode, fed the played
//   mix as far-end stream (its default suppression level stands for AEC3's defaults);
// - high-pass filter on; noise suppression at level kHigh unless the noise is kept;
// - AGC2's adaptive digital controller and its fixed digital gain: not the module but our
//   GainController (gain_controller.h) with the same figures (5 dB headroom, 50 dB maximum
//   gain, 15 dB initial gain, 6 dB a second, -50 dBFS output noise, 0 dB fixed gain) and a
//   limiter under full scale. 0.3's AGC1 lacks most of these settings, and a module instance of
//   its own at 48,000 Hz splits and merges frequency bands once more, which delayed every sent
//   frame by another millisecond; ours adds none. Its speech detector is a SpeechDetector of its own that sees only the
//   sent frames; a block counts as speech when that says so and it stands clear of the noise;
// - the speech detector: the noise suppressor's per-block prior speech probability, taken
//   from instances of their own that run only noise suppression, one for the raw device signal
//   and one for the cleaned signal (so both exist also when the noise is kept in what is sent).
// The device rate is converted to 48,000 Hz by speexdsp's resampler before any of it.
#include "client/src/voice/talk/gain_controller.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}
struct SpeexResamplerState_;

namespace tarvi_client::voice {

inline constexpr std::size_t BLOCK = 480; // 10 ms at 48,000 Hz

// Converts 10 ms blocks at a device rate into 480 samples at 48,000 Hz.
class BlockResampler {
public:
  explicit BlockResampler(std::uint32_t device_rate);
  BlockResampler(BlockResampler&&) noexcept;
  BlockResampler& operator=(BlockResampler&&) noexcept;
  ~BlockResampler();

  // `in` holds device_rate / 100 samples; `out` receives 480.
  void convert(std::span<const float> in, std::span<float> out);

private:
  SpeexResamplerState_* state_ = nullptr; // none when the rate is already 48,000 Hz
  std::vector<float> pending_;            // converted samples not yet handed out
};

struct ApmDelete {
  void operator()(webrtc::AudioProcessing* apm) const;
};
using ApmPtr = std::unique_ptr<webrtc::AudioProcessing, ApmDelete>;

// Echo canceller, high-pass filter and noise suppressor: device rate in, 48,000 Hz out.
class EchoProcessor {
public:
  EchoProcessor(std::uint32_t device_rate, bool keep_noise);
  void far_end(std::span<const float> block480);
  // Cleans one 10 ms device block into 480 samples.
  void process(std::span<const float> device_block, std::span<float> clean480);

private:
  BlockResampler resampler_;
  ApmPtr apm_;
  std::vector<float> scratch_;
};

// The speech probability of 10 ms blocks, from a noise suppressor of its own.
class SpeechDetector {
public:
  explicit SpeechDetector(std::uint32_t rate);
  float probability(std::span<const float> block);

private:
  BlockResampler resampler_;
  ApmPtr apm_;
  std::vector<float> scratch_;
};

// Automatic gain control only, 480 samples in place and without delay. Only the frames that
// are sent pass through it, so its levels are learnt from them alone.
class GainProcessor {
public:
  GainProcessor();
  void process(std::span<float> block480);

  const GainController& controller() const { return controller_; }

private:
  SpeechDetector detector_;
  GainController controller_;
};

} // namespace tarvi_client::voice
