#pragma once
// What the system is asked while a share or a watch runs, so that neither the screen saver nor
// idle sleep starts: an inhibition from the desktop's screen saver service, and the X server's
// screen saver suspended. Called with the counting lock of the timer module held, the first
// user asking and the last one releasing; a refusal of one leaves the other standing.
#include "platform/src/error.h"

namespace tarvi_platform::awake {

class KeepAwakeBackend {
public:
  virtual ~KeepAwakeBackend() = default;
  // Inhibit on the session bus, and its matching UnInhibit (a release without a held
  // inhibition does nothing).
  virtual tarvi::Result<> inhibit_screen_saver() = 0;
  virtual tarvi::Result<> uninhibit_screen_saver() = 0;
  // The X server's screen saver suspended, and let go again.
  virtual tarvi::Result<> suspend_x_screen_saver() = 0;
  virtual void resume_x_screen_saver() = 0;
};

// The system's backend: the user's session bus and the X server of $DISPLAY, each looked up
// when asked, so that one that comes later is found by the next share or watch. Waits at most
// about a second for an unresponsive service.
KeepAwakeBackend& system_keep_awake();

} // namespace tarvi_platform::awake
