#pragma once
// What the system is asked while a share or a watch waits in steps of a few milliseconds: a
// finer timer and no throttling of the process in the background. Called with the counting
// lock of the timer module held; every call returns at once.
#include "platform/src/error.h"

namespace tarvi_platform::timer {

class FineTimingBackend {
public:
  virtual ~FineTimingBackend() = default;
  // One request for a 1 ms timer resolution, and its matching release.
  virtual void request_resolution() = 0;
  virtual void release_resolution() = 0;
  // Keeps the process at full speed and its timer request honoured in the background; and
  // gives that decision back to the system.
  virtual tarvi::Result<> opt_out_of_throttling() = 0;
  virtual tarvi::Result<> restore_throttling() = 0;
};

// The system's backend. On Linux every call does nothing: the kernel's timers sleep to the
// microsecond without a resolution request, and a background process is not throttled.
FineTimingBackend& system_fine_timing();

} // namespace tarvi_platform::timer
