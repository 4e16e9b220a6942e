/*
 * Opens an EGL context for an existing X window and shows pictures in it by one of two paths,
 * chosen once in open. With shm_ set, drawing goes to a renderbuffer that swap reads back into
 * shared memory and puts on the window; without it, drawing goes to the window surface and swap
 * exchanges its buffers. A frame is bind_target, the drawing, then swap; on the shared memory path
 * a caller may instead fill memory_picture and call put_memory_picture.
 */
#include "platform/src/window/gl_surface.h"

#include "platform/src/window/gl_config.h"
#include "platform/src/window/shm_put.h"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstring>
#include <string>

namespace tarvi::window {

namespace {

// eglGetError also resets the error, so this has to run before any other EGL call.
Error egl_error(const char* call) {
  return Error(std::string(call) + " failed with EGL error " + std::to_string(eglGetError()));
}

// Mesa's renderers that draw with the processor.
bool software_renderer() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe") ||
                  std::strstr(name, "swrast"));
}

} // namespace

Result<std::unique_ptr<GlSurface>> GlSurface::open(uint64_t window) {
  // Each resource is stored in the object as soon as it exists, so an early return lets the
  // destructor release what was made so far.
  std::unique_ptr<GlSurface> s(new GlSurface);
  s->display_ = XOpenDisplay(nullptr);
  if (!s->display_)
    return fail("can't reach the X server");
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(s->display_, static_cast<Window>(window), &attributes))
    return fail("the picture window is gone");
  // A window's visual is fixed when it is made, so the configuration has to be found from the
  // visual and not the other way round.
  const VisualID visual = XVisualIDFromVisual(attributes.visual);

  EGLDisplay d = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(s->display_));
  if (d == EGL_NO_DISPLAY)
    return std::unexpected(egl_error("eglGetDisplay"));
  s->egl_display_ = d;
  if (!eglInitialize(d, nullptr, nullptr))
    return std::unexpected(egl_error("eglInitialize"));
  if (!eglBindAPI(EGL_OPENGL_ES_API))
    return std::unexpected(egl_error("eglBindAPI"));

  // The picture window took the visual of one of these configurations.
  TRY(configs, window_gl_configs(d));
  const auto match = std::find_if(configs.begin(), configs.end(),
                                  [&](const GlConfig& c) { return c.visual == visual; });
  if (match == configs.end())
    return fail("no GL configuration matches the window's visual");
  const EGLConfig chosen = match->config;

  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  s->context_ = eglCreateContext(d, chosen, EGL_NO_CONTEXT, context_attributes);
  if (s->context_ == EGL_NO_CONTEXT)
    return std::unexpected(egl_error("eglCreateContext"));
  s->config_ = chosen;
  // Kept for make_window_surface, which reads window_ and config_.
  s->window_ = window;
  // A software renderer draws into a framebuffer of its own, shown through shared memory
  // where the server has it; otherwise, and with any other renderer, into the window.
  if (eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, s->context_) && software_renderer())
    if (auto shm = ShmPut::open(window)) {
      // surface_ stays null on this path, which is why bind_target and swap test shm_ first. If
      // shared memory can't be opened, the error is dropped and the window surface is used.
      s->shm_ = std::move(*shm);
      return s;
    }
  TRY_VOID(s->make_window_surface());
  return s;
}

Result<> GlSurface::make_window_surface() {
  surface_ = eglCreateWindowSurface(egl_display_, static_cast<EGLConfig>(config_),
                                    static_cast<EGLNativeWindowType>(window_), nullptr);
  if (surface_ == EGL_NO_SURFACE)
    return std::unexpected(egl_error("eglCreateWindowSurface"));
  if (!eglMakeCurrent(egl_display_, surface_, surface_, context_))
    return std::unexpected(egl_error("eglMakeCurrent"));
  // The interval applies to the surface current on this thread, so it is set only after
  // eglMakeCurrent.
  eglSwapInterval(egl_display_, 0);
  return {};
}

// Call it before drawing each picture and follow the returned flags, as they differ between the
// two paths. The size matters only with shared memory; the window surface follows the window.
GlSurface::Target GlSurface::bind_target(uint32_t width, uint32_t height) {
  if (!shm_) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return {};
  }
  if (!framebuffer_) {
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &colour_);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Storage is made anew only when the size changes: a second 1280 × 720 picture reuses the first
  // one's. put_shared later reads back exactly this size.
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width),
                          static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  }
  // Read back as red, green, blue, alpha bytes from the first row on, the picture must be
  // drawn upside down and with red and blue exchanged to land as the window's rows of blue,
  // green, red and a spare byte.
  return {true, true};
}

// The order matters: GL objects are deleted while the context is still current, the context is
// released before it is destroyed, and the X connection closes last because the EGL display was
// made on it.
GlSurface::~GlSurface() {
  if (egl_display_) {
    if (framebuffer_) {
      glDeleteFramebuffers(1, &framebuffer_);
      glDeleteRenderbuffers(1, &colour_);
    }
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
  if (shm_)
    return put_shared();
  if (!eglSwapBuffers(egl_display_, surface_))
    return std::unexpected(egl_error("eglSwapBuffers"));
  return {};
}

Result<> GlSurface::put_shared() {
  if (!framebuffer_)
    return {}; // nothing drawn yet
  // Waits until the server has copied the previous picture, so the read below can't overwrite
  // pixels still being shown.
  uint8_t* picture = shm_->picture(width_, height_);
  if (!picture) // the next opening tries the segment first and takes the window surface
    return fail("the X server can't share memory for a picture of this size");
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // Rows of 4-byte pixels already end on a multiple of 4, so they are packed as put expects: 1366
  // pixels give 5464 bytes, with no padding.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
               GL_UNSIGNED_BYTE, picture);
  if (glGetError() != GL_NO_ERROR)
    return fail("reading the drawn picture back failed");
  return shm_->put(width_, height_);
}

// The pointer holds only until the next call for a picture, here or in swap, since a larger size
// replaces the segment.
uint8_t* GlSurface::memory_picture(uint32_t width, uint32_t height) {
  return shm_ ? shm_->picture(width, height) : nullptr;
}

// Expects memory_picture to have been called first with the same size; put refuses a size the
// segment can't hold.
Result<> GlSurface::put_memory_picture(uint32_t width, uint32_t height) {
  if (!shm_)
    return fail("the window's pixels aren't in memory");
  return shm_->put(width, height);
}

// GL answers only while a context is current on the calling thread; otherwise the name is
// "unknown".
const char* GlSurface::renderer() const {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "unknown";
}

} // namespace tarvi::window
