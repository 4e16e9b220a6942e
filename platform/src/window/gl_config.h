#pragma once
// The EGL configurations the picture can be drawn with: OpenGL ES 3 into a window, 8 bits for
// each of red, green and blue, each with the X visual a window needs to take it. The picture
// window picks its visual among them, and GL on that window picks the configuration of that
// visual: the same list on both sides, so that they always meet.
#include "platform/src/error.h"

#include <cstdint>
#include <vector>

namespace tarvi::window {

struct GlConfig {
  void* config = nullptr; // EGLConfig
  uint32_t visual = 0;    // X visual id
};

// On an initialized EGL display; only configurations with a visual, in EGL's order.
Result<std::vector<GlConfig>> window_gl_configs(void* egl_display);

} // namespace tarvi::window
