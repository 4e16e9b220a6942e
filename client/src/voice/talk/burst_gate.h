#pragma once
// The talk-burst gate over 20 ms frames: clear speech opens a burst, possible speech keeps it
// open, and 15 frames without either close it; up to 6 frames before the opening are kept back
// and sent first, so that the start of a word is not cut.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace tarvi_client::voice {

inline constexpr std::uint32_t TALK_HANGOVER_FRAMES = 15;
inline constexpr std::size_t PREROLL_FRAMES = 6;

// Block and frame classes.
inline constexpr std::uint8_t SILENCE = 0;
inline constexpr std::uint8_t POSSIBLE_SPEECH = 1;
inline constexpr std::uint8_t CLEAR_SPEECH = 2;

struct GateFrame {
  std::uint16_t sequence = 0;
  bool end = false;       // the burst ends with this frame
  bool held_back = false; // kept back from before the burst opened
  std::vector<float>* samples = nullptr;
};

class BurstGate {
public:
  using Send = std::function<void(const GateFrame&)>;

  // Gates one frame of class `frame_class`; every frame sent goes through `send`, oldest first.
  void frame(std::uint8_t frame_class, std::vector<float> samples, const Send& send);
  // Forgets what is kept back (the microphone closed); the sequence and hangover stay.
  void clear() { preroll_.clear(); }

  bool in_burst = false;
  std::uint32_t hangover = 0;
  std::uint16_t sequence = 0;

  std::size_t held() const { return preroll_.size(); }

private:
  std::deque<std::vector<float>> preroll_;
};

} // namespace tarvi_client::voice
