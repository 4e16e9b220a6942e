#pragma once
// GL drawing into an X11 window through EGL, from the one thread that opened it: its own
// display connection, an OpenGL ES 3 context current on that thread, and a window surface
// whose buffer swaps never wait for the vertical blank. Under Xvfb Mesa's software renderer
// serves it.
#include "platform/src/error.h"

#include <cstdint>
#include <memory>

struct _XDisplay; // Xlib's Display

namespace tarvi::window {

class GlSurface {
public:
  // Opens on `window` and makes the context current on the calling thread.
  static Result<std::unique_ptr<GlSurface>> open(uint64_t window);
  ~GlSurface();
  GlSurface(const GlSurface&) = delete;
  GlSurface& operator=(const GlSurface&) = delete;

  // Shows what was drawn.
  Result<> swap();
  // The renderer's name, for the log.
  const char* renderer() const;

private:
  GlSurface() = default;
  _XDisplay* display_ = nullptr;
  void* egl_display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
};

} // namespace tarvi::window
