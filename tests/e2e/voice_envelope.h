#pragma once
// Compares what was played into one client's microphone with what came out of another's
// speakers: both are reduced to 10 ms loudness envelopes, aligned by cross-correlation, and
// the correlation coefficient at the best lag is the figure.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace voice_test {

// RMS of each 10 ms (480 samples at 48,000 Hz).
inline std::vector<double> envelope(const std::vector<float>& s) {
  std::vector<double> out;
  for (std::size_t at = 0; at + 480 <= s.size(); at += 480) {
    double sum = 0;
    for (std::size_t i = at; i < at + 480; ++i)
      sum += double(s[i]) * s[i];
    out.push_back(std::sqrt(sum / 480));
  }
  return out;
}

inline double pearson(const double* a, const double* b, std::size_t n) {
  double ma = 0, mb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= double(n);
  mb /= double(n);
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

struct Alignment {
  double correlation = 0;
  std::size_t lag = 0; // in 10 ms steps: where the reference starts in the recording
};

// The best place of `reference` within `recording`.
inline Alignment align(const std::vector<float>& reference, const std::vector<float>& recording) {
  std::vector<double> a = envelope(reference), b = envelope(recording);
  Alignment best;
  if (a.empty() || b.size() < a.size())
    return best;
  for (std::size_t lag = 0; lag + a.size() <= b.size(); ++lag) {
    double c = pearson(a.data(), b.data() + lag, a.size());
    if (c > best.correlation)
      best = {c, lag};
  }
  return best;
}

} // namespace voice_test
