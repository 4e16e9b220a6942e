#pragma once
// The microphone stream's data callback: cleans, classifies, gates, codes and sends.
#include "client/src/voice/sound_shared.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace tarvi_client::voice {

// What the microphone's stream hands over at once: one voice frame of two 10 ms blocks. Its
// periods start with the recording, as the frames do, so each frame is coded as soon as the
// period that ends it comes, and the microphone's thread wakes once a frame, not once a block.
inline constexpr std::chrono::milliseconds CAPTURE_PERIOD{20};

struct CaptureState {
  std::shared_ptr<SoundShared> shared;
  std::uint16_t channels = 1;
  bool reported_talking = false; // the burst state last told to the UI
  // The talk state whose processors last turned digital silence at both ends into digital
  // silence: while both ends stay silent, they are not run (see capture.cpp).
  const TalkState* settled = nullptr;
};

void on_capture_data(CaptureState& state, std::span<const float> interleaved);

// Codes one gated frame and sends it when anybody can hear it.
void send_voice_frame(SoundShared& shared, TalkState& talk, const GateFrame& frame);

// Closes an open burst for a closing microphone: the empty end-of-burst datagram goes out
// whatever may_send says. Called under the talk lock.
void end_burst_for_closing(SoundShared& shared, TalkState& talk);

} // namespace tarvi_client::voice
