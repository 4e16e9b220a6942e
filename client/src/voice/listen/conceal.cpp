/*
 * Repairs sound by finding the lag at which the waveform best matches itself. Concealment repeats
 * the last period, the cross-fade blends such a continuation into real audio, and the splice
 * removes one period from a frame; the limiter stands apart and works on single samples.
 */
#include "client/src/voice/listen/conceal.h"

#include <algorithm>
#include <cmath>

namespace tarvi_client::voice {
namespace {

// Keeps the divisor above zero, so that silent input correlates as 0 instead of NaN.
constexpr double TINY = 1.1754944e-38;

// Normalised correlation of a[0..n) with b[0..n).
double correlation(const float* a, const float* b, std::size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::max(std::sqrt(aa * bb), TINY);
}

} // namespace

std::vector<float> conceal_samples(std::span<const float> h, std::size_t count) {
  const std::size_t L = h.size();
  std::vector<float> out(count, 0.0f);
  // The 480-sample template plus the shortest lag, 120, needs 600 samples; a shorter history is
  // continued with silence.
  if (L < 600)
    return out;
  const float* T = h.data() + (L - 480);
  // Lags run to 959, and to 960 once the history is long enough; never past its start.
  std::size_t last = L >= 1440 ? 960 : 959;
  last = std::min(last, L - 480);
  std::size_t period = 120;
  double best = -2.0;
  for (std::size_t p = 120; p <= last; ++p) {
    double c = correlation(T, h.data() + (L - 480 - p), 480);
    if (c >= best) { // equal values go to the larger lag
      best = c;
      period = p;
    }
  }
  // The repeat starts one period back, at a sample that followed h[L - 1 - period]. Adding this
  // difference makes the first new sample go on from the last real one.
  const float jump = h[L - 1] - h[L - 1 - period];
  for (std::size_t i = 0; i < count; ++i) {
    float fade = std::max(1.0f - static_cast<float>(i) / 240.0f, 0.0f);
    out[i] = h[L - period + (i % period)] + jump * fade;
  }
  return out;
}

void crossfade_tail(std::span<const float> history, std::span<float> frame) {
  std::vector<float> tail = conceal_samples(history, 240);
  for (std::size_t i = 0; i < 240 && i < frame.size(); ++i) {
    // The frame's weight grows from 0 at the first sample to 0.5 at sample 120, so the joint
    // starts wholly on the continuation.
    float w = static_cast<float>(i) / 240.0f;
    frame[i] = w * frame[i] + (1.0f - w) * tail[i];
  }
}

std::size_t splice_frame(std::vector<float>& w) {
  if (w.size() != 960)
    return 0;
  double energy = 0;
  for (float x : w)
    energy += static_cast<double>(x) * x;
  std::size_t t = 480;
  // Over 960 samples this is a mean square of 0.000009, or an RMS of 0.003; quieter frames skip
  // the search and lose 480 samples.
  if (energy >= 0.00864) {
    double best = -2.0;
    for (std::size_t p = 120; p <= 480; ++p) {
      double c = correlation(w.data(), w.data() + p, 480);
      if (c >= best) {
        best = c;
        t = p;
      }
    }
    // Without a good match the fade would blend unlike waveforms, so the frame keeps its length.
    if (best < 0.5)
      return 0;
  }
  std::vector<float> out(960 - t);
  // Fades from the frame's start to the same frame t samples later. With t = 200 the result has
  // 760 samples: 480 faded, then 280 copied from index 680 on.
  for (std::size_t d = 0; d < 480; ++d) {
    float a = static_cast<float>(d) / 480.0f;
    out[d] = a * w[t + d] + (1.0f - a) * w[d];
  }
  std::copy(w.begin() + static_cast<std::ptrdiff_t>(t + 480), w.end(), out.begin() + 480);
  w = std::move(out);
  return t;
}

float limit(float x) {
  float a = std::fabs(x);
  if (a <= 0.8f)
    return x;
  // The knee joins at 0.8 with slope 1, so there is no kink there; an input of 1.0 gives about
  // 0.952, and the sign is kept.
  return std::copysign(0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f), x);
}

} // namespace tarvi_client::voice
