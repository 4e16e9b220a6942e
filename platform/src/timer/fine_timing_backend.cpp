/*
 * Supplies a timing backend whose calls do nothing and report success, as one shared object made
 * on first use and kept until the program ends.
 */
#include "platform/src/timer/fine_timing_backend.h"

namespace tarvi_platform::timer {

namespace {

class LinuxFineTiming final : public FineTimingBackend {
public:
  void request_resolution() override {}
  void release_resolution() override {}
  tarvi::Result<> opt_out_of_throttling() override { return {}; }
  tarvi::Result<> restore_throttling() override { return {}; }
};

} // namespace

FineTimingBackend& system_fine_timing() {
  static LinuxFineTiming backend;
  return backend;
}

} // namespace tarvi_platform::timer
