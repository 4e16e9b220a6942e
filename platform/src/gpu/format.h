#pragma once
// Pixel formats of the picture device, numbered as the graphics interfaces number them so that
// log lines and tests can name them the same way. A format knows its planes: one for the packed
// formats, two for NV12 (full-size luma, then half-size interleaved Cb Cr).
#include <cstdint>

namespace tarvi::gpu {

enum class Format : uint32_t {
  Unknown = 0,
  Rgba32Float = 2, // four 32-bit floats: the scaler's intermediate
  Rgba16Float = 10,
  Rgba8 = 28,
  Rg8 = 49, // a view of NV12's chroma plane
  R8 = 61,  // a view of NV12's luma plane
  Bgra8 = 87,
  Nv12 = 103,
};

const char* format_name(Format format);

struct PlaneShape {
  uint32_t bytes_per_texel = 0; // 0: the format has no such plane
  uint32_t width_divisor = 1;
  uint32_t height_divisor = 1;
};

// Plane 0 and, for NV12, plane 1; any other index gives a shape with bytes_per_texel 0.
PlaneShape plane_shape(Format format, uint32_t plane);
uint32_t plane_count(Format format);

// Formats whose textures need an even width and height (both planes must cover the picture).
inline bool needs_even_size(Format format) {
  return format == Format::Nv12;
}

} // namespace tarvi::gpu
