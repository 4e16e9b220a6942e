/*
 * Lays out a texture's slices and planes in one zeroed block and hands out pointers into it. The
 * constructor fixes the pitches and offsets that plane() and slice_bytes() later add up; neither
 * checks bounds beyond an assert, so callers test the slice first.
 */
#include "platform/src/gpu/texture.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace tarvi::gpu {

namespace {

constexpr size_t ROW_ALIGN = 64;

size_t round_up(size_t n, size_t to) {
  return (n + to - 1) / to * to;
}

} // namespace

void Texture::Free::operator()(uint8_t* p) const {
  std::free(p);
}

// NV12 at 100 × 50 gets a pitch of 128 for both planes; plane 1 starts at 50 × 128 = 6400, and a
// slice takes 6400 + 25 × 128 = 9600 bytes.
Texture::Texture(const TextureDesc& desc, TextureAccess) : desc_(desc) {
  size_t offset = 0;
  for (uint32_t p = 0; p < plane_count(desc.format); ++p) {
    const PlaneShape shape = plane_shape(desc.format, p);
    const size_t width = desc.width / shape.width_divisor;
    const size_t rows = desc.height / shape.height_divisor;
    pitch_[p] = round_up(width * shape.bytes_per_texel, ROW_ALIGN);
    plane_offset_[p] = offset;
    offset += pitch_[p] * rows;
  }
  slice_bytes_ = round_up(offset, ROW_ALIGN);
  const size_t total = slice_bytes_ * desc.array_size;
  // The total is a multiple of 64, as aligned_alloc wants, and such memory must go back through
  // free, hence the Free deleter.
  memory_.reset(static_cast<uint8_t*>(std::aligned_alloc(ROW_ALIGN, total)));
  // New textures read as zeros (transparent black, or Y 0 for NV12), as fresh device memory may
  // not, so that results never depend on stale bytes.
  if (memory_)
    std::memset(memory_.get(), 0, total);
}

Plane Texture::plane(uint32_t slice, uint32_t index) {
  assert(slice < desc_.array_size && index < plane_count(desc_.format));
  const PlaneShape shape = plane_shape(desc_.format, index);
  return Plane{memory_.get() + slice * slice_bytes_ + plane_offset_[index], pitch_[index],
               desc_.width / shape.width_divisor, desc_.height / shape.height_divisor,
               shape.bytes_per_texel};
}

// Casting const away is harmless here: the other overload only computes addresses.
ConstPlane Texture::plane(uint32_t slice, uint32_t index) const {
  const Plane p = const_cast<Texture*>(this)->plane(slice, index);
  return ConstPlane{p.data, p.pitch, p.width, p.height, p.bytes_per_texel};
}

std::span<uint8_t> Texture::slice_bytes(uint32_t slice) {
  assert(slice < desc_.array_size);
  return {memory_.get() + slice * slice_bytes_, slice_bytes_};
}

} // namespace tarvi::gpu
