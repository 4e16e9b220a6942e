#include "platform/src/window/gl_surface.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>
#include <string>
#include <vector>

namespace tarvi::window {

namespace {

Error egl_error(const char* call) {
  return Error(std::string(call) + " failed with EGL error " + std::to_string(eglGetError()));
}

} // namespace

Result<std::unique_ptr<GlSurface>> GlSurface::open(uint64_t window) {
  std::unique_ptr<GlSurface> s(new GlSurface);
  s->display_ = XOpenDisplay(nullptr);
  if (!s->display_)
    return fail("can't reach the X server");
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(s->display_, static_cast<Window>(window), &attributes))
    return fail("the picture window is gone");
  const VisualID visual = XVisualIDFromVisual(attributes.visual);

  EGLDisplay d = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(s->display_));
  if (d == EGL_NO_DISPLAY)
    return std::unexpected(egl_error("eglGetDisplay"));
  s->egl_display_ = d;
  if (!eglInitialize(d, nullptr, nullptr))
    return std::unexpected(egl_error("eglInitialize"));
  if (!eglBindAPI(EGL_OPENGL_ES_API))
    return std::unexpected(egl_error("eglBindAPI"));

  const EGLint wanted[] = {EGL_SURFACE_TYPE,
                           EGL_WINDOW_BIT,
                           EGL_RENDERABLE_TYPE,
                           EGL_OPENGL_ES3_BIT,
                           EGL_RED_SIZE,
                           8,
                           EGL_GREEN_SIZE,
                           8,
                           EGL_BLUE_SIZE,
                           8,
                           EGL_NONE};
  EGLint count = 0;
  eglChooseConfig(d, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0 || !eglChooseConfig(d, wanted, configs.data(), count, &count))
    return fail("no GL configuration can draw into a window");
  // The window has its parent's visual: the configuration must draw in it.
  EGLConfig chosen = nullptr;
  for (EGLConfig c : configs) {
    EGLint id = 0;
    eglGetConfigAttrib(d, c, EGL_NATIVE_VISUAL_ID, &id);
    if (static_cast<VisualID>(id) == visual) {
      chosen = c;
      break;
    }
  }
  if (!chosen)
    return fail("no GL configuration matches the window's visual");

  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  s->context_ = eglCreateContext(d, chosen, EGL_NO_CONTEXT, context_attributes);
  if (s->context_ == EGL_NO_CONTEXT)
    return std::unexpected(egl_error("eglCreateContext"));
  s->surface_ =
      eglCreateWindowSurface(d, chosen, static_cast<EGLNativeWindowType>(window), nullptr);
  if (s->surface_ == EGL_NO_SURFACE)
    return std::unexpected(egl_error("eglCreateWindowSurface"));
  if (!eglMakeCurrent(d, s->surface_, s->surface_, s->context_))
    return std::unexpected(egl_error("eglMakeCurrent"));
  eglSwapInterval(d, 0);
  return s;
}

GlSurface::~GlSurface() {
  if (egl_display_) {
    eglMakeCurrent(egl_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_)
      eglDestroySurface(egl_display_, surface_);
    if (context_)
      eglDestroyContext(egl_display_, context_);
    eglTerminate(egl_display_);
  }
  if (display_)
    XCloseDisplay(display_);
}

Result<> GlSurface::swap() {
  if (!eglSwapBuffers(egl_display_, surface_))
    return std::unexpected(egl_error("eglSwapBuffers"));
  return {};
}

const char* GlSurface::renderer() const {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "unknown";
}

} // namespace tarvi::window
