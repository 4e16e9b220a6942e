/*
 * Keeps a captured picture in a texture that is reused while the captured size stays the same.
 * needs_texture tells when that size changed, make_texture then replaces texture and view
 * together, and copy_frame fills the top-left corner. copy_frame refuses to work until a texture
 * exists.
 */
#include "screen/src/picture/share_picture.h"

#include <algorithm>
#include <vector>

namespace tarvi_screen::picture {

PictureSize working_size(uint32_t w, uint32_t h) {
  // Clearing the lowest bit rounds down to even before the minimum applies: 1367 × 101 becomes
  // 1366 × 128.
  return {std::max(w & ~1u, 192u), std::max(h & ~1u, 128u)};
}

bool SharePicture::needs_texture(uint32_t w, uint32_t h) const {
  return !texture || captured_width != w || captured_height != h;
}

tarvi::Result<void> SharePicture::make_texture(uint32_t w, uint32_t h) {
  texture.reset();
  view.reset();
  const PictureSize size = working_size(w, h);
  gpu::TextureDesc desc;
  desc.width = size.width;
  desc.height = size.height;
  desc.format = gpu::Format::Bgra8;
  desc.bind_flags = tarvi::gpu::BIND_SHADER_RESOURCE | tarvi::gpu::BIND_RENDER_TARGET;
  // Transparent black, so that a small picture lies on black.
  const std::vector<uint8_t> zeros(size_t(size.width) * size.height * 4, 0);
  const tarvi::gpu::InitialData initial{zeros, size_t(size.width) * 4};
  TRY(made, gpu::make_texture(gpu.device, desc, &initial));
  TRY(made_view, gpu::make_shader_view(gpu.device, made));
  texture = std::move(made);
  view = std::move(made_view);
  // The size is stored unrounded because needs_texture compares it with the next frame's raw size.
  captured_width = w;
  captured_height = h;
  width = size.width;
  height = size.height;
  return {};
}

bool SharePicture::copy_frame(const gpu::TextureRef& frame, uint32_t w, uint32_t h) {
  if (!texture || !frame)
    return false;
  const uint32_t right = std::min(w & ~1u, frame->width()),
                 bottom = std::min(h & ~1u, frame->height());
  return gpu.context->copy_region(texture, 0, 0, 0, frame, 0, tarvi::gpu::Box{0, 0, right, bottom});
}

} // namespace tarvi_screen::picture
