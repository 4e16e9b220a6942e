#pragma once
// The display shader's GLSL text: one triangle over the viewport, luma scaled with a stretched
// Catmull-Rom filter so that text stays sharp, chroma sampled bilinearly, and Y'CbCr turned
// into RGB with the rows of ShowConstants. OpenGL ES 3.00, or 3.10 with `gather` where the
// context has it: the chroma then takes its four texels in two gathers, with the same result.
#include <cstdint>
#include <string>

namespace tarvi_screen::watch::present {

std::string display_vertex_shader(bool gather);
// The fragment shader for one number of taps (ShowConstants::taps).
std::string display_fragment_shader(int32_t taps, bool gather);

} // namespace tarvi_screen::watch::present
