/*
 * Sets up the microphone's processing state for one device rate and moves its packet numbering on
 * over a closed spell.
 */
#include "client/src/voice/talk/talk_state.h"

namespace tarvi_client::voice {

TalkState::TalkState(std::uint32_t rate, bool keep_noise)
    : echo_processor(rate, keep_noise), device_detector(rate), clean_detector(48000),
      encoder(make_voice_encoder()), device_rate(rate) {
  block.reserve(rate / 100 + 1);
  frame.reserve(960);
}

void advance_for_closed_time(TalkState& talk, std::chrono::steady_clock::time_point closed_at,
                             std::chrono::steady_clock::time_point now) {
  if (now <= closed_at)
    return;
  // The division drops the remainder, so 50 ms closed counts as 2 frames.
  const auto periods = (now - closed_at) / std::chrono::milliseconds(20);
  // The cast wraps at 16 bits: 65535 plus 2 becomes 1.
  talk.gate.sequence =
      static_cast<std::uint16_t>(talk.gate.sequence + static_cast<std::uint64_t>(periods));
}

} // namespace tarvi_client::voice
