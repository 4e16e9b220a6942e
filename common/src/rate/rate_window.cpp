/*
 * Keeps a sliding window of samples by duration, not by count, and averages rates over its newest
 * part.
 */
#include "common/src/rate/rate_window.h"

#include <algorithm>

namespace tarvi_common::rate {

namespace {
constexpr uint64_t SPAN_US = 1'000'000;
}

void RateWindow::push(const RateSample& sample) {
  samples_.push_back(sample);
  uint64_t total = 0;
  for (const auto& s : samples_)
    total += s.duration_us;
  // Three samples of 500,000 µs total 1,500,000; without the oldest 1,000,000 remain, so it goes.
  // The next removal would leave 500,000, so two stay.
  while (samples_.size() > 1 && total - samples_.front().duration_us >= SPAN_US) {
    total -= samples_.front().duration_us;
    samples_.pop_front();
  }
}

std::pair<double, double> RateWindow::recent_rates(uint64_t count) const {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(count, samples_.size()));
  uint64_t duration = 0;
  double first = 0, second = 0;
  for (auto it = samples_.end() - static_cast<std::ptrdiff_t>(take); it != samples_.end(); ++it) {
    duration += it->duration_us;
    first += it->received_bits;
    second += it->coded_bits;
  }
  if (duration == 0)
    return {0.0, 0.0};
  const double d = static_cast<double>(duration);
  // Bits per microsecond scaled to seconds: 6,000 bits over 500,000 µs give 12,000 bit/s.
  return {first * 1'000'000.0 / d, second * 1'000'000.0 / d};
}

} // namespace tarvi_common::rate
