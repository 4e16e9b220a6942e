#pragma once
// Colour conversion for the encoders: B8G8R8A8 pictures to Y'CbCr 4:2:0 with the BT.601
// matrix in limited range (16..235 luma), as the encoders' streams declare. I420 keeps Cb and
// Cr in planes of their own; NV12 interleaves them in one half-size plane.
#include "platform/src/gpu/texture.h"

#include <cstdint>

namespace tarvi_screen::scale {

struct I420Planes {
  uint8_t* y;
  int y_pitch;
  uint8_t* u;
  int u_pitch;
  uint8_t* v;
  int v_pitch;
};

// The top-left width × height of the B8G8R8A8 plane into the three planes (each chroma plane
// ⌈width/2⌉ × ⌈height/2⌉). False when the plane is smaller than that.
bool bgra_to_i420(const tarvi::gpu::ConstPlane& bgra, uint32_t width, uint32_t height,
                  const I420Planes& out);

// A whole B8G8R8A8 texture into an NV12 texture of the same size (slice 0 of both).
bool bgra_to_nv12(const tarvi::gpu::Texture& bgra, tarvi::gpu::Texture& nv12);

} // namespace tarvi_screen::scale
