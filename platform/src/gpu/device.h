#pragma once
// The picture device: a stand-in, on the processor, for a graphics card's device and its
// immediate context. The device makes textures and views; the context copies between textures.
// Both are shared by counted references among everybody who opened or cloned them, from any
// thread: the context's operations take its lock once multithread protection is on, as the
// graphics interfaces' protected contexts do. Errors are values with the texts of the calls.
#include "platform/src/error.h"
#include "platform/src/gpu/texture.h"
#include "platform/src/gpu/views.h"
#include "platform/src/thread/row_workers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace tarvi::gpu {

// The largest side of a texture, as on feature level 11 hardware.
inline constexpr uint32_t MAX_TEXTURE_SIDE = 16384;
inline constexpr uint32_t MAX_ARRAY_SIZE = 2048;

// Bytes to fill a new texture with: one slice, rows `pitch` bytes apart, each plane after the
// other (plane 1 of NV12 starts right after `height` rows of plane 0).
struct InitialData {
  std::span<const uint8_t> bytes;
  size_t pitch = 0;
};

class Device {
public:
  Device() = default;

  // Checks the description as the graphics interfaces do: sizes 1 to MAX_TEXTURE_SIDE, one mip
  // level, one sample, an array of 1 to MAX_ARRAY_SIZE, a known format, even sizes for NV12.
  Result<TextureRef> create_texture(const TextureDesc& desc,
                                    const InitialData* initial = nullptr) const;

  // A view of the whole texture in its own format; NV12 needs a plane format (R8 or RG8).
  Result<ShaderViewRef> create_shader_view(const TextureRef& texture,
                                           std::optional<Format> format = std::nullopt,
                                           uint32_t slice = 0) const;
  Result<TargetViewRef> create_target_view(const TextureRef& texture, uint32_t slice = 0) const;

  // For tests: the next `count` texture requests fail as a device out of memory would.
  void fail_next_textures(int count) { failing_textures_ = count; }

private:
  mutable std::atomic<int> failing_textures_{0};
};

// A rectangle of texels, right and bottom exclusive.
struct Box {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

class Context {
public:
  void set_multithread_protected(bool on) { protected_ = on; }
  bool multithread_protected() const { return protected_; }

  // Copies `box` (the whole source when none) of subresource `source_slice` to (x, y) of
  // subresource `target_slice`. Both textures must have the same format; a box that reaches
  // beyond either texture, or an odd box of NV12, is not copied and gives false, where the
  // graphics interfaces would drop the call.
  bool copy_region(const TextureRef& target, uint32_t target_slice, uint32_t x, uint32_t y,
                   const TextureRef& source, uint32_t source_slice,
                   std::optional<Box> box = std::nullopt);
  // The whole texture, every slice; sizes and formats must match.
  bool copy_resource(const TextureRef& target, const TextureRef& source);
  // Writes rows of bytes (pitch apart, planes one after the other) into one slice.
  bool update(const TextureRef& target, uint32_t slice, std::span<const uint8_t> bytes,
              size_t pitch);

  // Holds the context for a run of work of one caller, as drawing into a target does.
  std::unique_lock<std::recursive_mutex> hold();

  // Runs job(first, end) over `rows` rows, in parts of a multiple of `step` rows side by side
  // on the context's helper threads when the work (`bytes` touched in all) is large enough to
  // gain from it, as a graphics card spreads a copy or a conversion over its units.
  using RowJob = platform::RowWorkers::RowJob;
  void in_row_parts(uint32_t rows, uint32_t step, size_t bytes, const RowJob& job);

private:
  std::recursive_mutex mutex_;
  std::mutex rows_made_; // guards the making of rows_
  std::unique_ptr<platform::RowWorkers> rows_;
  std::atomic<bool> protected_{false};
};

using DeviceRef = std::shared_ptr<Device>;
using ContextRef = std::shared_ptr<Context>;

} // namespace tarvi::gpu
