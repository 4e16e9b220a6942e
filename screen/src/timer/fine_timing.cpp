#include "screen/src/timer/fine_timing.h"

#include "platform/src/log.h"

namespace tarvi_screen::timer {

namespace {

auto logger() {
  return tarvi::log::target("tarvi_screen::timer");
}

void refused(const tarvi::Result<>& result) {
  if (!result)
    logger()->debug("can't keep Windows from slowing this down: {}", result.error().text());
}

} // namespace

void FineTiming::begin() {
  backend_.request_resolution();
  std::lock_guard lock(mutex_);
  if (users_ == 0)
    refused(backend_.opt_out_of_throttling());
  ++users_;
}

void FineTiming::end() {
  std::lock_guard lock(mutex_);
  // An unmatched end would wrap the count and leave the process opted out for good.
  if (users_ == 0) {
    logger()->warn("fine timing ended more often than it began");
    return;
  }
  if (--users_ == 0)
    refused(backend_.restore_throttling());
  backend_.release_resolution();
}

uint64_t FineTiming::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

namespace {

FineTiming& process_timing() {
  static FineTiming timing(tarvi_platform::timer::system_fine_timing());
  return timing;
}

} // namespace

void begin_fine_timing() {
  process_timing().begin();
}

void end_fine_timing() {
  process_timing().end();
}

} // namespace tarvi_screen::timer
