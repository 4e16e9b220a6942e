#pragma once
// What the stage needs of the main window: its scale, its full-screen state, and the picture
// window laid over the stage. The program's host drives the real window (an X11 child window
// of the main window); tests give one that records what it was asked.
#include "platform/src/error.h"

#include <cstdint>

namespace tarvi_client::stage {

class StageHost {
public:
  virtual ~StageHost() = default;
  // Physical pixels per logical pixel of the main window.
  virtual double scale() const = 0;
  // Makes a picture window, 1 × 1 and hidden, and gives its system handle.
  virtual tarvi::Result<uint64_t> make_picture_window() = 0;
  // Moves and sizes the picture window, raises it and shows it; failures are ignored.
  virtual void show_picture_window(uint64_t handle, int32_t x, int32_t y, int32_t width,
                                   int32_t height) = 0;
  virtual void hide_picture_window(uint64_t handle) = 0;
  // Asks the window to enter or leave full screen.
  virtual void set_full_screen(bool on) = 0;
};

} // namespace tarvi_client::stage
