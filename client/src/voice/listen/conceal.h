#pragma once
// Repair of voice and share sound: pitch-repeating concealment, the cross-fade into real audio
// after made-up audio, the splice that shortens a frame by one pitch period, and the limiter.
#include <cstddef>
#include <span>
#include <vector>

namespace tarvi_client::voice {

// Continues the history h (at least 600 samples) by `count` samples: the last pitch period
// repeated, with the jump at the joint faded out over 240 samples.
std::vector<float> conceal_samples(std::span<const float> history, std::size_t count);

// Fades the first 240 samples of `frame` in from a continuation of `history`.
void crossfade_tail(std::span<const float> history, std::span<float> frame);

// Shortens a 960-sample frame by one period (120 to 480 samples; 480 for a quiet frame) with a
// cross-fade over 480 samples. Returns the number of samples dropped: 0 when no period is
// found, and the frame is left as it was.
std::size_t splice_frame(std::vector<float>& frame);

// Soft limiter: unity up to 0.8, then a tanh knee that stays below 1.0.
float limit(float x);

} // namespace tarvi_client::voice
