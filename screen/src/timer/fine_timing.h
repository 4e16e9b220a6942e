#pragma once
// Counted fine timing: any number of share and watch threads may ask for it at once; the
// first user switches it on, the last one off.
#include "platform/src/timer/fine_timing_backend.h"
#include "screen/src/timer/user_count.h"

#include <cstdint>

namespace tarvi_screen::timer {

class FineTiming {
public:
  explicit FineTiming(tarvi_platform::timer::FineTimingBackend& backend) : backend_(backend) {}

  void begin();
  // Matches an earlier begin(); one without a matching begin is logged and does nothing.
  void end();
  uint64_t users() const { return count_.users(); }

private:
  tarvi_platform::timer::FineTimingBackend& backend_;
  UserCount count_;
};

// The process-wide count over the system's backend.
void begin_fine_timing();
void end_fine_timing();

} // namespace tarvi_screen::timer
