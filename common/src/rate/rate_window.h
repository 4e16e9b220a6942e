#pragma once
// The recent send records of one viewer, from which the rate adaptation reads its rates.
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace tarvi_common::rate {

// One report interval of a viewer.
struct RateSample {
  uint64_t duration_us = 0; // length D of the interval
  double received_bits = 0; // the viewer's received rate over D
  double coded_bits = 0;    // what the encoder produced over D
  double sent_bits = 0;     // the same with recovery shards
  double allowed_bits = 0;  // the allowed rate over D
  uint32_t delay_us = 0;    // the reported queueing delay
};

class RateWindow {
public:
  // Appends a sample, then drops the oldest while the others still span at least one second.
  void push(const RateSample& sample);

  // (received, coded) bits per second over the newest `count` samples (all of them when the
  // window holds fewer); (0, 0) when they span no time.
  std::pair<double, double>
  recent_rates(uint64_t count = std::numeric_limits<uint64_t>::max()) const;

  const std::deque<RateSample>& samples() const { return samples_; }
  void clear() { samples_.clear(); }

private:
  std::deque<RateSample> samples_; // oldest first
};

} // namespace tarvi_common::rate
