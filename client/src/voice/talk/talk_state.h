#pragma once
// The microphone's processing state, kept in SoundShared::talk while the microphone is open
// and kept over a closing at the same rate, so that the sequence numbering goes on.
#include "client/src/voice/codec/opus_codec.h"
#include "client/src/voice/talk/audio_processing.h"
#include "client/src/voice/talk/block_classifier.h"
#include "client/src/voice/talk/burst_gate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvi_client::voice {

inline constexpr std::size_t VOICE_PACKET_CAPACITY = 506;

struct TalkState {
  TalkState(std::uint32_t rate, bool keep_noise);

  EchoProcessor echo_processor;
  GainProcessor gain_processor;
  SpeechDetector device_detector;
  SpeechDetector clean_detector;
  OpusEncoderPtr encoder;
  std::vector<float> block; // device-rate samples of the current 10 ms block
  std::vector<float> frame; // cleaned samples of the current 20 ms frame
  BlockClassifier classifier;
  BurstGate gate;
  std::uint32_t device_rate;
  std::uint8_t frame_class = 0;
};

// The sequence goes on as if frames had been made while the microphone was closed: one per
// whole 20 ms since `closed_at` (a time in the future counts as none).
void advance_for_closed_time(TalkState& talk, std::chrono::steady_clock::time_point closed_at,
                             std::chrono::steady_clock::time_point now);

} // namespace tarvi_client::voice
