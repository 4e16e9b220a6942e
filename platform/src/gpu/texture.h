#pragma once
// A texture of the picture device: pictures kept in memory. Each array slice holds its planes
// one after the other; every row starts on a 64-byte boundary (the row pitch may be larger than
// the row), so vector code can use aligned loads. Textures are shared by counted references,
// as the graphics interfaces share theirs: whoever holds a reference may read and write its
// texels, and the device context's lock orders copies made from several threads.
#include "platform/src/gpu/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tarvi::gpu {

enum class Usage : uint8_t { Default, Staging };

// Bind and access flags, valued as the graphics interfaces value them; the picture device keeps
// them so callers can check what a texture was made for.
inline constexpr uint32_t BIND_SHADER_RESOURCE = 0x8;
inline constexpr uint32_t BIND_RENDER_TARGET = 0x20;
inline constexpr uint32_t BIND_DECODER = 0x200;
inline constexpr uint32_t BIND_VIDEO_ENCODER = 0x400;
inline constexpr uint32_t CPU_ACCESS_READ = 0x20000;

struct TextureDesc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t mip_levels = 1;
  uint32_t array_size = 1;
  Format format = Format::Unknown;
  uint32_t sample_count = 1;
  Usage usage = Usage::Default;
  uint32_t bind_flags = 0;
  uint32_t cpu_access = 0;
  uint32_t misc_flags = 0;
};

// One plane of one array slice: `height` rows of `width` texels, `pitch` bytes apart.
template <typename Byte> struct PlaneOf {
  Byte* data = nullptr;
  size_t pitch = 0;
  uint32_t width = 0;  // in texels of the plane
  uint32_t height = 0; // in rows of the plane
  uint32_t bytes_per_texel = 0;

  Byte* row(uint32_t y) const { return data + y * pitch; }
  size_t row_bytes() const { return size_t(width) * bytes_per_texel; }
};
using Plane = PlaneOf<uint8_t>;
using ConstPlane = PlaneOf<const uint8_t>;

class Texture {
public:
  // Only the device makes textures (it checks the description first).
  Texture(const TextureDesc& desc, struct TextureAccess);
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  const TextureDesc& desc() const { return desc_; }
  uint32_t width() const { return desc_.width; }
  uint32_t height() const { return desc_.height; }
  Format format() const { return desc_.format; }
  // False when the memory could not be had; the device hands out no such texture.
  bool allocated() const { return memory_ != nullptr; }

  // Plane `index` of array slice `slice`; both must exist.
  Plane plane(uint32_t slice, uint32_t index = 0);
  ConstPlane plane(uint32_t slice, uint32_t index = 0) const;

  // The bytes of one slice, all planes, as they are laid out.
  std::span<uint8_t> slice_bytes(uint32_t slice);

private:
  TextureDesc desc_;
  size_t pitch_[2] = {};
  size_t plane_offset_[2] = {};
  size_t slice_bytes_ = 0;
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Free> memory_;
};

// The key that keeps construction to the device.
struct TextureAccess {
private:
  TextureAccess() = default;
  friend class Device;
};

using TextureRef = std::shared_ptr<Texture>;

} // namespace tarvi::gpu
