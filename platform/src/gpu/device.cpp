/*
 * Answers requests for textures and views with a shared reference or an error text, and copies
 * texels between textures on the processor. A description is checked before memory is taken for
 * it, and a view keeps its texture alive through the reference it holds. The copying methods find
 * the bytes of each plane through Texture::plane and work under the lock from hold(); copy_region
 * also hands its rows to in_row_parts, which may share them among helper threads. A texture's
 * description does not change after construction, so it can be compared before the lock is taken.
 */
#include "platform/src/gpu/device.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace tarvi::gpu {

namespace {

// The graphics interfaces' answer to a description they refuse.
std::unexpected<Error> invalid(const char* call, std::string why) {
  // A width of 0 gives, for instance, "CreateTexture2D failed: the parameter is incorrect (size 0
  // × 5)".
  return fail(fmt::format("{} failed: the parameter is incorrect ({})", call, why));
}

// The edges must also be in order, since copy_region subtracts them as unsigned numbers and a
// reversed box would wrap to a huge size. An empty box (left equal to right) fits.
bool fits(const Texture& t, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) {
  return left <= right && top <= bottom && right <= t.width() && bottom <= t.height();
}

} // namespace

Result<TextureRef> Device::create_texture(const TextureDesc& desc,
                                          const InitialData* initial) const {
  if (desc.width == 0 || desc.height == 0 || desc.width > MAX_TEXTURE_SIDE ||
      desc.height > MAX_TEXTURE_SIDE)
    return invalid("CreateTexture2D", fmt::format("size {} × {}", desc.width, desc.height));
  if (desc.array_size == 0 || desc.array_size > MAX_ARRAY_SIZE)
    return invalid("CreateTexture2D", fmt::format("{} array slices", desc.array_size));
  if (desc.mip_levels != 1 || desc.sample_count != 1)
    return invalid("CreateTexture2D", "only one mip level and one sample");
  if (plane_count(desc.format) == 0)
    return invalid("CreateTexture2D", fmt::format("format {}", uint32_t(desc.format)));
  // Plane sizes come from whole-number division: a width of 5 would give 2 chroma texels and leave
  // the fifth column without one.
  if (needs_even_size(desc.format) && (desc.width % 2 || desc.height % 2))
    return invalid("CreateTexture2D",
                   fmt::format("{} needs an even size, not {} × {}", format_name(desc.format),
                               desc.width, desc.height));
  // The load comes first so that ordinary requests do not drive the counter below zero. If two
  // threads both see 1, fetch_sub gives 1 to one and 0 to the other, so only one of them fails.
  if (failing_textures_.load() > 0 && failing_textures_.fetch_sub(1) > 0)
    return fail("CreateTexture2D failed: not enough memory resources are available");

  auto texture = std::make_shared<Texture>(desc, TextureAccess{});
  if (!texture->allocated())
    return fail("CreateTexture2D failed: not enough memory resources are available");
  // Only slice 0 is filled; further slices keep the zeros they were made with. For a 4 × 2 NV12
  // texture and a pitch of 4, luma takes bytes 0 to 7 and the single chroma row bytes 8 to 11.
  if (initial) {
    size_t offset = 0;
    for (uint32_t p = 0; p < plane_count(desc.format); ++p) {
      const Plane plane = texture->plane(0, p);
      // Both planes share one source pitch, which works because an NV12 chroma row has as many
      // bytes as a luma row. The last row counts with its full pitch, padding included.
      if (initial->pitch < plane.row_bytes() ||
          offset + initial->pitch * plane.height > initial->bytes.size())
        return invalid("CreateTexture2D", "the initial data is too short");
      // Rows are copied one at a time because the texture's own pitch is rounded up and can differ
      // from that of the data.
      for (uint32_t y = 0; y < plane.height; ++y)
        std::memcpy(plane.row(y), initial->bytes.data() + offset + y * initial->pitch,
                    plane.row_bytes());
      offset += initial->pitch * plane.height;
    }
  }
  return texture;
}

Result<ShaderViewRef> Device::create_shader_view(const TextureRef& texture,
                                                 std::optional<Format> format,
                                                 uint32_t slice) const {
  if (!texture)
    return invalid("CreateShaderResourceView", "no resource");
  if (slice >= texture->desc().array_size)
    return invalid("CreateShaderResourceView", fmt::format("array slice {}", slice));
  const Format own = texture->format();
  ShaderView view{texture, format.value_or(own), 0, slice};
  // An NV12 texture has no view of both planes at once, so leaving the format out is refused here
  // too; the chosen format alone decides the plane.
  if (own == Format::Nv12) {
    if (view.format == Format::R8)
      view.plane = 0;
    else if (view.format == Format::Rg8)
      view.plane = 1;
    else
      return invalid("CreateShaderResourceView", "NV12 is read as R8 or RG8");
  } else if (view.format != own) {
    return invalid("CreateShaderResourceView",
                   fmt::format("{} read as {}", format_name(own), format_name(view.format)));
  }
  return std::make_shared<const ShaderView>(std::move(view));
}

Result<TargetViewRef> Device::create_target_view(const TextureRef& texture, uint32_t slice) const {
  if (!texture)
    return invalid("CreateRenderTargetView", "no resource");
  if (slice >= texture->desc().array_size)
    return invalid("CreateRenderTargetView", fmt::format("array slice {}", slice));
  return std::make_shared<const TargetView>(TargetView{texture, slice});
}

// Without protection the returned lock owns nothing, and the caller runs unguarded. Otherwise the
// caller must keep the returned object for as long as it needs the context. The mutex is recursive
// so that a caller already holding it can still call copy_region or update, which lock again.
std::unique_lock<std::recursive_mutex> Context::hold() {
  if (!protected_)
    return {};
  return std::unique_lock(mutex_);
}

void Context::in_row_parts(uint32_t rows, uint32_t step, size_t bytes, const RowJob& job) {
  const uint32_t parts = platform::parts_for_bytes(bytes);
  // Fewer than two steps of rows cannot be split: with a step of 2, 3 rows run whole on the
  // calling thread.
  if (parts < 2 || rows < 2 * step) {
    job(0, rows);
    return;
  }
  platform::RowWorkers* workers;
  {
    // The context's lock may be off, so two threads can arrive here together; this mutex makes
    // sure that one set of workers is made. It is released before the job runs, and the pointer
    // stays good because rows_ is not replaced once set.
    std::lock_guard made(rows_made_);
    if (!rows_)
      rows_ = std::make_unique<platform::RowWorkers>(2, "picture rows");
    workers = rows_.get();
  }
  workers->run_rows(rows, step, parts, job);
}

bool Context::copy_region(const TextureRef& target, uint32_t target_slice, uint32_t x, uint32_t y,
                          const TextureRef& source, uint32_t source_slice, std::optional<Box> box) {
  if (!target || !source || target->format() != source->format() ||
      target_slice >= target->desc().array_size || source_slice >= source->desc().array_size)
    return false;
  const Box b = box.value_or(Box{0, 0, source->width(), source->height()});
  if (!fits(*source, b.left, b.top, b.right, b.bottom))
    return false;
  const uint32_t w = b.right - b.left, h = b.bottom - b.top;
  // The position is tested first so that the subtraction cannot wrap. With a target 100 wide and x
  // at 90, 10 columns are left and a box 20 wide is refused.
  if (x > target->width() || y > target->height() || w > target->width() - x ||
      h > target->height() - y)
    return false;
  // Odd positions or sizes would fall between two chroma texels, and the divisions below would
  // silently shift the colour against the luma.
  if (needs_even_size(source->format()) &&
      (b.left % 2 || b.top % 2 || w % 2 || h % 2 || x % 2 || y % 2))
    return false;

  auto lock = hold();
  for (uint32_t p = 0; p < plane_count(source->format()); ++p) {
    const PlaneShape shape = plane_shape(source->format(), p);
    const ConstPlane from = std::as_const(*source).plane(source_slice, p);
    const Plane to = target->plane(target_slice, p);
    // For an 8 × 4 box of NV12, plane 0 copies 4 rows of 8 bytes and plane 1 copies 2 rows of 4
    // pairs, again 8 bytes each. A target x of 6 becomes byte 6 in both planes: 6 × 1 and 3 × 2.
    const size_t bytes = size_t(w / shape.width_divisor) * shape.bytes_per_texel;
    const uint32_t rows = h / shape.height_divisor;
    // A copy within one texture may overlap: it runs whole, row by row in order.
    const size_t touched = source == target ? 0 : bytes * rows * 2;
    in_row_parts(rows, 1, touched, [&](uint32_t first, uint32_t end) {
      for (uint32_t row = first; row < end; ++row)
        std::memmove(to.row(y / shape.height_divisor + row) +
                         size_t(x / shape.width_divisor) * shape.bytes_per_texel,
                     from.row(b.top / shape.height_divisor + row) +
                         size_t(b.left / shape.width_divisor) * shape.bytes_per_texel,
                     bytes);
    });
  }
  return true;
}

bool Context::copy_resource(const TextureRef& target, const TextureRef& source) {
  if (!target || !source || target->width() != source->width() ||
      target->height() != source->height() ||
      target->desc().array_size != source->desc().array_size ||
      target->format() != source->format())
    return false;
  auto lock = hold();
  // Equal size and format give both textures the same pitches and plane offsets, so a slice can be
  // copied as one block, row padding included.
  for (uint32_t s = 0; s < source->desc().array_size; ++s) {
    auto from = source->slice_bytes(s);
    std::memcpy(target->slice_bytes(s).data(), from.data(), from.size());
  }
  return true;
}

bool Context::update(const TextureRef& target, uint32_t slice, std::span<const uint8_t> bytes,
                     size_t pitch) {
  if (!target || slice >= target->desc().array_size)
    return false;
  auto lock = hold();
  size_t offset = 0;
  for (uint32_t p = 0; p < plane_count(target->format()); ++p) {
    const Plane plane = target->plane(slice, p);
    // The offset moves on by whole source planes, so plane 1 is expected right after pitch ×
    // height bytes of plane 0, as in InitialData.
    if (pitch < plane.row_bytes() || offset + pitch * plane.height > bytes.size())
      return false;
    for (uint32_t row = 0; row < plane.height; ++row)
      std::memcpy(plane.row(row), bytes.data() + offset + row * pitch, plane.row_bytes());
    offset += pitch * plane.height;
  }
  return true;
}

} // namespace tarvi::gpu
