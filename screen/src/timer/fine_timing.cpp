/*
 * Pairs two system settings with the user count: the timer resolution is requested and released
 * once per user, while throttling is switched only for the first and last.
 */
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
  count_.begin([&] { refused(backend_.opt_out_of_throttling()); });
}

void FineTiming::end() {
  // An unmatched end gives false, so it can't release a resolution that another user requested.
  if (count_.end("fine timing", [&] { refused(backend_.restore_throttling()); }))
    backend_.release_resolution();
}

namespace {

FineTiming& process_timing() {
  // Created on first use, which C++ makes safe between threads.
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
