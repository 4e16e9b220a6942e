#include "platform/src/window/picture_window.h"

#include "platform/src/window/gl_config.h"

#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <algorithm>

namespace tarvi::window {

namespace {

// An EGL display on an X connection, for as long as the choice of a visual takes.
struct EglDisplay {
  EGLDisplay d = EGL_NO_DISPLAY;
  explicit EglDisplay(Display* x) {
    d = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(x));
    if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr))
      d = EGL_NO_DISPLAY;
  }
  ~EglDisplay() {
    if (d != EGL_NO_DISPLAY)
      eglTerminate(d);
  }
  EglDisplay(const EglDisplay&) = delete;
  EglDisplay& operator=(const EglDisplay&) = delete;
};

// The visual GL will draw the picture in: the parent's where a configuration has it (no
// colormap of its own needed), else the screen's own, else the first there is. Qt's main window
// often has a visual chosen for GLX, which EGL offers no configuration for.
Result<VisualID> picture_visual(Display* x, VisualID parent, VisualID root) {
  EglDisplay egl(x);
  if (egl.d == EGL_NO_DISPLAY)
    return fail("EGL can't use the X server");
  TRY(configs, window_gl_configs(egl.d));
  for (VisualID wanted : {parent, root})
    if (std::any_of(configs.begin(), configs.end(),
                    [&](const GlConfig& c) { return c.visual == wanted; }))
      return wanted;
  return configs.front().visual;
}

} // namespace

Result<std::unique_ptr<PictureWindow>> PictureWindow::create(uint64_t parent) {
  if (parent == 0)
    return fail("there's no window");
  std::unique_ptr<PictureWindow> w(new PictureWindow);
  w->display_ = XOpenDisplay(nullptr);
  if (!w->display_)
    return fail("can't reach the X server");
  Display* x = w->display_;
  auto failed = [](Error e) {
    return std::unexpected(e.context("making a window for the picture"));
  };
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(x, &event_base, &error_base))
    return failed(Error("the X server has no XFixes"));

  XWindowAttributes around{};
  if (!XGetWindowAttributes(x, static_cast<Window>(parent), &around))
    return failed(Error("the main window is gone"));
  const VisualID parent_visual = XVisualIDFromVisual(around.visual);
  auto chosen =
      picture_visual(x, parent_visual, XVisualIDFromVisual(DefaultVisualOfScreen(around.screen)));
  if (!chosen)
    return failed(std::move(chosen).error());

  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0; // a depth other than the parent's takes no border from it
  unsigned long mask = CWBackPixmap | CWBorderPixel;
  Visual* visual = CopyFromParent;
  int depth = CopyFromParent;
  if (*chosen != parent_visual) {
    XVisualInfo wanted{};
    wanted.visualid = *chosen;
    wanted.screen = XScreenNumberOfScreen(around.screen);
    int found = 0;
    XVisualInfo* info = XGetVisualInfo(x, VisualIDMask | VisualScreenMask, &wanted, &found);
    if (!info || found < 1)
      return failed(Error("the GL configuration's visual isn't on the screen"));
    visual = info->visual;
    depth = info->depth;
    XFree(info);
    // A child of another visual than its parent's needs a colormap of that visual.
    w->colormap_ = XCreateColormap(x, RootWindowOfScreen(around.screen), visual, AllocNone);
    attributes.colormap = w->colormap_;
    mask |= CWColormap;
  }
  const Window made = XCreateWindow(x, static_cast<Window>(parent), 0, 0, 1, 1, 0, depth,
                                    InputOutput, visual, mask, &attributes);
  if (made == 0)
    return failed(Error("XCreateWindow failed"));
  w->window_ = made;
  XserverRegion empty = XFixesCreateRegion(x, nullptr, 0);
  XFixesSetWindowShapeRegion(x, made, ShapeInput, 0, 0, empty);
  XFixesDestroyRegion(x, empty);
  XSync(x, False);
  return w;
}

PictureWindow::~PictureWindow() {
  if (!display_)
    return;
  if (window_)
    XDestroyWindow(display_, static_cast<Window>(window_));
  if (colormap_)
    XFreeColormap(display_, colormap_);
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
