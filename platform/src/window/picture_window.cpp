#include "platform/src/window/picture_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <algorithm>

namespace tarvi::window {

Result<std::unique_ptr<PictureWindow>> PictureWindow::create(uint64_t parent) {
  if (parent == 0)
    return fail("there's no window");
  std::unique_ptr<PictureWindow> w(new PictureWindow);
  w->display_ = XOpenDisplay(nullptr);
  if (!w->display_)
    return fail("can't reach the X server");
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(w->display_, &event_base, &error_base))
    return std::unexpected(
        Error("the X server has no XFixes").context("making a window for the picture"));

  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  // Parent's depth and visual; the GL side picks its configuration to match them.
  const Window made =
      XCreateWindow(w->display_, static_cast<Window>(parent), 0, 0, 1, 1, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixmap | CWBorderPixel, &attributes);
  if (made == 0)
    return std::unexpected(
        Error("XCreateWindow failed").context("making a window for the picture"));
  w->window_ = made;
  XserverRegion empty = XFixesCreateRegion(w->display_, nullptr, 0);
  XFixesSetWindowShapeRegion(w->display_, made, ShapeInput, 0, 0, empty);
  XFixesDestroyRegion(w->display_, empty);
  XSync(w->display_, False);
  return w;
}

PictureWindow::~PictureWindow() {
  if (!display_)
    return;
  if (window_)
    XDestroyWindow(display_, static_cast<Window>(window_));
  XCloseDisplay(display_);
}

void PictureWindow::place(int32_t x, int32_t y, int32_t width, int32_t height) {
  const auto w = static_cast<Window>(window_);
  XMoveResizeWindow(display_, w, x, y, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
  XMapRaised(display_, w);
  XFlush(display_);
}

void PictureWindow::hide() {
  XUnmapWindow(display_, static_cast<Window>(window_));
  XFlush(display_);
}

} // namespace tarvi::window
