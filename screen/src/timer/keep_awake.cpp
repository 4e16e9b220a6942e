/*
 * Switches two separate screen saver controls through the user count, which runs the switching
 * under its lock so that a begin and an end on different threads can't interleave.
 */
#include "screen/src/timer/keep_awake.h"

#include "platform/src/log.h"

namespace tarvi_screen::timer {

namespace {

auto logger() {
  return tarvi::log::target("tarvi_screen::timer");
}

void refused(const tarvi::Result<>& result) {
  if (!result)
    logger()->info("can't keep the screen awake: {}", result.error().text());
}

} // namespace

void KeepAwake::begin() {
  count_.begin([&] {
    // Each result is handled by itself, so a refusal of the first still lets the second be tried.
    refused(backend_.inhibit_screen_saver());
    refused(backend_.suspend_x_screen_saver());
  });
}

void KeepAwake::end() {
  count_.end("keep-awake", [&] {
    // Undone in the reverse order of begin.
    backend_.resume_x_screen_saver();
    refused(backend_.uninhibit_screen_saver());
  });
}

namespace {

KeepAwake& process_keep_awake() {
  static KeepAwake keep_awake(tarvi_platform::awake::system_keep_awake());
  return keep_awake;
}

} // namespace

void begin_keep_awake() {
  process_keep_awake().begin();
}

void end_keep_awake() {
  process_keep_awake().end();
}

} // namespace tarvi_screen::timer
