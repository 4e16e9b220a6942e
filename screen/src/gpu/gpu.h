#pragma once
// The graphics adapter that every picture path runs on: capture, scaling and encoding while
// sharing, decoding and drawing while watching. A `Gpu` is cloned by copying it (the device
// and its context are shared by all clones) and may move between threads; its context is
// multithread protected, so clones on several threads may use it.
#include "platform/src/error.h"
#include "platform/src/gpu/adapters.h"
#include "platform/src/gpu/device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_screen::gpu {

using tarvi::Result;
using tarvi::gpu::ContextRef;
using tarvi::gpu::DeviceRef;
using tarvi::gpu::Format;
using tarvi::gpu::ShaderViewRef;
using tarvi::gpu::TargetViewRef;
using tarvi::gpu::TextureDesc;
using tarvi::gpu::TextureRef;

struct Gpu {
  std::string name; // the adapter's description, for log lines and error texts
  DeviceRef device;
  ContextRef context;
  bool is_nvidia = false;
};

// The adapters in enumeration order, taken from the front.
class AdapterList {
public:
  AdapterList() = default;
  explicit AdapterList(std::vector<tarvi::gpu::AdapterRef> adapters)
      : adapters_(std::move(adapters)) {}
  // The next adapter not yet taken, or none.
  tarvi::gpu::AdapterRef take();
  size_t remaining() const { return adapters_.size() - position_; }

private:
  std::vector<tarvi::gpu::AdapterRef> adapters_;
  size_t position_ = 0;
};

struct RenderTarget {
  TextureRef texture;
  TargetViewRef target_view;
  ShaderViewRef shader_view;
};

Result<AdapterList> list_adapters();
// The adapter given, or the default hardware adapter.
Result<Gpu> open_gpu(const tarvi::gpu::AdapterRef& adapter);
// The adapter one of whose outputs shows the monitor, else the default hardware adapter.
Result<Gpu> open_gpu_for_monitor(uint64_t monitor);
// The next hardware adapter of the list that opens, or none when the list is used up.
std::optional<Gpu> next_hardware_gpu(AdapterList& list);

Result<TextureRef> make_texture(const DeviceRef& device, const TextureDesc& desc,
                                const tarvi::gpu::InitialData* initial = nullptr);
Result<ShaderViewRef> make_shader_view(const DeviceRef& device, const TextureRef& texture);
Result<RenderTarget> make_render_target(const DeviceRef& device, Format format, uint32_t width,
                                        uint32_t height);

// The adapter description's text: at most 128 UTF-16 units, invalid sequences replaced,
// trailing NULs removed.
std::string adapter_name(const std::u16string& description);

} // namespace tarvi_screen::gpu
