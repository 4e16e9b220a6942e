#pragma once
// What a share pass or a watch holds for its whole length: fine timing, and the screen kept
// awake (no screen saver, no idle sleep), both ended also when a fatal error unwinds the
// holder. Counted over the process, so a share and a watch at once ask the system once.
#include "screen/src/timer/fine_timing.h"
#include "screen/src/timer/keep_awake.h"

namespace tarvi_screen::timer {

class ShareOrWatchScope {
public:
  ShareOrWatchScope() {
    begin_fine_timing();
    begin_keep_awake();
  }
  ~ShareOrWatchScope() {
    end_keep_awake();
    end_fine_timing();
  }
  ShareOrWatchScope(const ShareOrWatchScope&) = delete;
  ShareOrWatchScope& operator=(const ShareOrWatchScope&) = delete;
};

} // namespace tarvi_screen::timer
