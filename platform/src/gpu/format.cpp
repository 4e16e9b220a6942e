/*
 * Holds the tables that turn a format into a name for messages and into the plane shapes from
 * which textures and copies work out their sizes.
 */
#include "platform/src/gpu/format.h"

namespace tarvi::gpu {

const char* format_name(Format format) {
  switch (format) {
  case Format::Unknown:
    return "unknown";
  case Format::Rgba32Float:
    return "RGBA32F";
  case Format::Rgba16Float:
    return "RGBA16F";
  case Format::Rgba8:
    return "RGBA8";
  case Format::Rg8:
    return "RG8";
  case Format::R8:
    return "R8";
  case Format::Bgra8:
    return "BGRA8";
  case Format::Nv12:
    return "NV12";
  }
  // Reached by a number cast to Format that matches no enumerator.
  return "unknown";
}

PlaneShape plane_shape(Format format, uint32_t plane) {
  if (format == Format::Nv12) {
    if (plane == 0)
      return {1, 1, 1};
    if (plane == 1)
      return {2, 2, 2}; // one Cb Cr pair per 2 × 2 luma texels
    return {};
  }
  if (plane != 0)
    return {};
  switch (format) {
  case Format::Rgba32Float:
    return {16, 1, 1};
  case Format::Rgba16Float:
    return {8, 1, 1};
  case Format::Rgba8:
  case Format::Bgra8:
    return {4, 1, 1};
  case Format::Rg8:
    return {2, 1, 1};
  case Format::R8:
    return {1, 1, 1};
  default:
    return {};
  }
}

// A format without a case in plane_shape counts 0 planes, and create_texture refuses it; a new
// packed format therefore needs its case there.
uint32_t plane_count(Format format) {
  if (format == Format::Nv12)
    return 2;
  return plane_shape(format, 0).bytes_per_texel ? 1 : 0;
}

} // namespace tarvi::gpu
