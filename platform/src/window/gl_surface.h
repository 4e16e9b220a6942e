#pragma once
// GL drawing into an X11 window through EGL, from the one thread that opened it: its own
// display connection, an OpenGL ES 3 context current on that thread, and a window surface
// whose buffer swaps never wait for the vertical blank. Under Xvfb Mesa's software renderer
// serves it; a software renderer's swap sends the whole picture over the X socket, so there
// the drawing goes to a framebuffer of its own and is shown through shared memory instead.
#include "platform/src/error.h"

#include <cstdint>
#include <memory>

struct _XDisplay; // Xlib's Display

namespace tarvi::window {

class ShmPut;

class GlSurface {
public:
  // Opens on `window` and makes the context current on the calling thread.
  static Result<std::unique_ptr<GlSurface>> open(uint64_t window);
  ~GlSurface();
  GlSurface(const GlSurface&) = delete;
  GlSurface& operator=(const GlSurface&) = delete;

  // How the target bound for drawing keeps its pixels.
  struct Target {
    bool top_down = false;   // its first row is the window's top row, not its bottom row
    bool blue_first = false; // what is drawn as red shows as blue, and blue as red
  };
  // Binds the framebuffer to draw a width × height window's picture into.
  Target bind_target(uint32_t width, uint32_t height);
  // Shows what was drawn.
  Result<> swap();

  // Whether the window's pixels are also reachable in memory (a software renderer's
  // framebuffer shown through shared memory), so that a picture can be put there without GL.
  bool has_memory_picture() const { return shm_ != nullptr; }
  // Room for the window's width × height pixels, 4 bytes each (blue, green, red, spare), rows
  // from the top, packed; the server is done with the picture put before. nullptr without
  // shared memory or when no segment of this size can be had.
  uint8_t* memory_picture(uint32_t width, uint32_t height);
  // Shows what was written there, in place of a swap.
  Result<> put_memory_picture(uint32_t width, uint32_t height);
  // The renderer's name, for the log.
  const char* renderer() const;

private:
  GlSurface() = default;
  Result<> make_window_surface();
  Result<> put_shared();
  _XDisplay* display_ = nullptr;
  void* egl_display_ = nullptr;
  void* context_ = nullptr;
  void* surface_ = nullptr;
  void* config_ = nullptr;
  uint64_t window_ = 0;
  // Drawing for shared memory: the framebuffer, its colour buffer and their size.
  std::unique_ptr<ShmPut> shm_;
  uint32_t framebuffer_ = 0;
  uint32_t colour_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

} // namespace tarvi::window
