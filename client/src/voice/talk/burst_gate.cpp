/*
 * Decides frame by frame what is sent. Outside a burst frames wait in a short queue; clear speech
 * sends that queue and then the current frame. Every frame takes a number, sent or not.
 */
#include "client/src/voice/talk/burst_gate.h"

namespace tarvi_client::voice {

void BurstGate::frame(std::uint8_t frame_class, std::vector<float> samples, const Send& send) {
  bool ended = false;
  if (in_burst) {
    if (frame_class != SILENCE) {
      hangover = TALK_HANGOVER_FRAMES;
    } else if (hangover != 0) {
      // Fifteen silent frames are still sent; the sixteenth goes out with the end mark.
      hangover -= 1;
    } else {
      in_burst = false;
      ended = true;
    }
  } else {
    hangover = TALK_HANGOVER_FRAMES;
    if (frame_class == CLEAR_SPEECH) {
      in_burst = true;
    } else {
      if (preroll_.size() >= PREROLL_FRAMES)
        preroll_.pop_front();
      preroll_.push_back(std::move(samples));
      sequence = static_cast<std::uint16_t>(sequence + 1);
      return;
    }
  }
  const auto m = static_cast<std::uint16_t>(preroll_.size());
  // Held frames get back the numbers they used up: with sequence 40 and six held, 34 to 39. The
  // sample pointers are good only during the call to send.
  for (std::uint16_t k = 0; k < m; ++k)
    send(GateFrame{static_cast<std::uint16_t>(sequence - m + k), false, true, &preroll_[k]});
  preroll_.clear();
  send(GateFrame{sequence, ended, false, &samples});
  sequence = static_cast<std::uint16_t>(sequence + 1);
}

} // namespace tarvi_client::voice
