#pragma once
// The picture window: a native X11 child window laid over part of the main window, in which
// the thread "watch" draws with GL. It is made 1 × 1 and unmapped, has no background (the GL
// drawing covers it, so nothing flickers on resizes) and an empty input shape, so that every
// click goes to the main window's controls beneath it. Its visual is one GL can draw in through
// EGL, whatever visual the main window has; where that is not the parent's, the window has a
// colormap of its own. Made, moved, shown, hidden and destroyed
// on the UI thread only, through a display connection of its own.
#include "platform/src/error.h"

#include <cstdint>
#include <memory>

struct _XDisplay; // Xlib's Display

namespace tarvi::window {

class PictureWindow {
public:
  // A child of the X11 window `parent` on the display named by $DISPLAY.
  static Result<std::unique_ptr<PictureWindow>> create(uint64_t parent);
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  uint64_t handle() const { return window_; }
  // Moves and sizes the window in its parent's pixels, raises it and shows it.
  void place(int32_t x, int32_t y, int32_t width, int32_t height);
  void hide();

private:
  _XDisplay* display_ = nullptr;
  uint64_t window_ = 0;
  unsigned long colormap_ = 0; // X Colormap, 0 with the parent's visual
  PictureWindow() = default;
};

} // namespace tarvi::window
