#pragma once
// The last 200 ms that the speakers played, mono at 48,000 Hz: written by the playback,
// read in 10 ms blocks by the capture as the echo canceller's far-end signal. While the speakers
// rest, they play silence without writing it here.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_client::voice {

class EchoReference {
public:
  static constexpr std::size_t CAPACITY = 9600;

  void append(std::span<const float> played);
  // The oldest `count` samples, taken out; none while fewer are held.
  std::optional<std::vector<float>> take(std::size_t count);
  std::size_t size();
  // The speakers rest from now until their next append.
  void rest();
  bool resting();

private:
  std::mutex lock_; // guards ring_ and resting_
  std::deque<float> ring_;
  bool resting_ = false;
};

} // namespace tarvi_client::voice
