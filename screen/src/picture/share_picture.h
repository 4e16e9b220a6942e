#pragma once
// The current picture of one sharing pass: the working texture that each captured picture is
// copied into, with the graphics card and the scaler that the renditions make their own
// pictures with. The texture has an even size of at least 192 × 128 (what the encoders take);
// a smaller picture lies in its top-left corner on black. It belongs to the thread "share".
#include "screen/src/gpu/gpu.h"
#include "screen/src/scale/scaler.h"

#include <optional>

namespace tarvi_screen::picture {

// The working texture's size for a captured picture: each side rounded down to even, at
// least 192 across and 128 down.
struct PictureSize {
  uint32_t width = 0, height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize working_size(uint32_t captured_width, uint32_t captured_height);

struct SharePicture {
  gpu::Gpu gpu;
  std::optional<scale::Scaler> scaler; // made when a rendition first scales
  gpu::TextureRef texture;             // none until the first usable picture
  gpu::ShaderViewRef view;             // of the whole working texture, with it
  uint32_t captured_width = 0, captured_height = 0;
  uint32_t width = 0, height = 0;

  explicit SharePicture(gpu::Gpu g) : gpu(std::move(g)) {}

  // True when a captured picture of this size needs a new working texture.
  bool needs_texture(uint32_t frame_width, uint32_t frame_height) const;
  // Replaces the working texture and its view by new ones, zero-filled, for the frame's size.
  tarvi::Result<void> make_texture(uint32_t frame_width, uint32_t frame_height);
  // Copies the frame's picture (its top-left frame_width × frame_height, each rounded down to
  // even) into the working texture's top-left corner.
  bool copy_frame(const gpu::TextureRef& frame, uint32_t frame_width, uint32_t frame_height);
};

} // namespace tarvi_screen::picture
