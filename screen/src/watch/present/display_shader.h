#pragma once
// The display shader's GLSL text (OpenGL ES 3.00): one triangle over the viewport, luma scaled
// with a stretched Catmull-Rom filter so that text stays sharp, chroma sampled bilinearly, and
// Y'CbCr turned into RGB with the rows of ShowConstants.
#include <cstdint>
#include <string>

namespace tarvi_screen::watch::present {

extern const char* const DISPLAY_VERTEX_SHADER;
// The fragment shader for one number of taps (ShowConstants::taps).
std::string display_fragment_shader(int32_t taps);

} // namespace tarvi_screen::watch::present
