#pragma once
// Views of a texture, as drawing code takes them: a shader view reads one format of a texture
// (for NV12, R8 reads the luma plane and RG8 the chroma plane), a target view is written.
// Views hold their texture; two views of one texture see the same texels.
#include "platform/src/gpu/format.h"
#include "platform/src/gpu/texture.h"

namespace tarvi::gpu {

struct ShaderView {
  TextureRef texture;
  Format format = Format::Unknown; // the format the view reads
  uint32_t plane = 0;              // the plane of the texture it reads
  uint32_t slice = 0;
};

struct TargetView {
  TextureRef texture;
  uint32_t slice = 0;
};

using ShaderViewRef = std::shared_ptr<const ShaderView>;
using TargetViewRef = std::shared_ptr<const TargetView>;

} // namespace tarvi::gpu
