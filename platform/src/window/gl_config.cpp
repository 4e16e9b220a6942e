/*
 * Asks EGL for the window-capable ES 3 configurations and keeps those that name an X visual. An
 * empty result is turned into an error, so a caller that succeeds can take the first entry
 * unchecked.
 */
#include "platform/src/window/gl_config.h"

#include <EGL/egl.h>
#include <algorithm>

namespace tarvi::window {

Result<std::vector<GlConfig>> window_gl_configs(void* egl_display) {
  const EGLDisplay d = egl_display;
  // EGL treats the colour sizes as minimums, so deeper configurations match too.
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
  // With no array this only counts; if it fails, count stays 0 and the check below reports it.
  eglChooseConfig(d, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(static_cast<size_t>(std::max(count, 0)));
  if (count <= 0 || !eglChooseConfig(d, wanted, configs.data(), count, &count))
    return fail("no GL configuration can draw into a window");
  // The second call may return fewer than were counted.
  configs.resize(static_cast<size_t>(std::max(count, 0)));
  std::vector<GlConfig> out;
  for (EGLConfig c : configs) {
    EGLint id = 0;
    if (eglGetConfigAttrib(d, c, EGL_NATIVE_VISUAL_ID, &id) && id != 0)
      out.push_back({c, static_cast<uint32_t>(id)});
  }
  if (out.empty())
    return fail("no GL configuration can draw into a window");
  return out;
}

} // namespace tarvi::window
