#include "screen/src/scale/colour.h"

#include <libyuv/convert_from_argb.h>

namespace tarvi_screen::scale {

// libyuv names formats by their 32-bit word (little-endian), so its "ARGB" is our B, G, R, A
// byte order; its ARGBTo* functions use BT.601 in limited range.
bool bgra_to_i420(const tarvi::gpu::ConstPlane& bgra, uint32_t width, uint32_t height,
                  const I420Planes& out) {
  if (bgra.bytes_per_texel != 4 || width > bgra.width || height > bgra.height || width == 0 ||
      height == 0)
    return false;
  return libyuv::ARGBToI420(bgra.data, int(bgra.pitch), out.y, out.y_pitch, out.u, out.u_pitch,
                            out.v, out.v_pitch, int(width), int(height)) == 0;
}

bool bgra_to_nv12(const tarvi::gpu::Texture& bgra, tarvi::gpu::Texture& nv12) {
  if (bgra.format() != tarvi::gpu::Format::Bgra8 || nv12.format() != tarvi::gpu::Format::Nv12 ||
      bgra.width() != nv12.width() || bgra.height() != nv12.height())
    return false;
  const auto from = bgra.plane(0);
  const auto y = nv12.plane(0, 0), uv = nv12.plane(0, 1);
  return libyuv::ARGBToNV12(from.data, int(from.pitch), y.data, int(y.pitch), uv.data,
                            int(uv.pitch), int(bgra.width()), int(bgra.height())) == 0;
}

} // namespace tarvi_screen::scale
