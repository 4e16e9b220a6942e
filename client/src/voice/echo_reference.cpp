/*
 * Passes played samples from playback to capture through a bounded first-in, first-out buffer,
 * with one lock over the samples and the resting flag.
 */
#include "client/src/voice/echo_reference.h"

namespace tarvi_client::voice {

void EchoReference::append(std::span<const float> played) {
  std::lock_guard lock(lock_);
  resting_ = false;
  ring_.insert(ring_.end(), played.begin(), played.end());
  // The oldest samples give way: 9,500 held and 480 added make 9,980, so 380 are dropped.
  if (ring_.size() > CAPACITY)
    ring_.erase(ring_.begin(),
                ring_.begin() + static_cast<std::ptrdiff_t>(ring_.size() - CAPACITY));
}

std::optional<std::vector<float>> EchoReference::take(std::size_t count) {
  std::lock_guard lock(lock_);
  // All or nothing: a short remainder stays for a later call.
  if (ring_.size() < count)
    return std::nullopt;
  std::vector<float> out(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(count));
  ring_.erase(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(count));
  return out;
}

std::size_t EchoReference::size() {
  std::lock_guard lock(lock_);
  return ring_.size();
}

// Samples already held stay and can still be taken.
void EchoReference::rest() {
  std::lock_guard lock(lock_);
  resting_ = true;
}

bool EchoReference::resting() {
  std::lock_guard lock(lock_);
  return resting_;
}

} // namespace tarvi_client::voice
