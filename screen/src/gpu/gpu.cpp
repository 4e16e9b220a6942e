/*
 * Finds and opens graphics adapters and makes the textures and views used on them. Adapters are
 * taken one by one from a list or matched to a monitor, and both ways end in the same opening
 * step, which yields a device, its context and a readable name. The creation helpers also turn an
 * empty result into an error, so that callers get either a usable object or a message.
 */
#include "screen/src/gpu/gpu.h"

namespace tarvi_screen::gpu {

namespace {

// Writes one code point as one to four bytes, the lead byte telling the length: U+00E9 becomes C3
// A9. Surrogates must be resolved by the caller, as they aren't checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

} // namespace

std::string adapter_name(const std::u16string& description) {
  std::u16string_view units(description);
  units = units.substr(0, 128);
  // Only NULs at the end go; one in the middle of the text stays.
  while (!units.empty() && units.back() == u'\0')
    units.remove_suffix(1);
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second unit is used up here, hence the extra step of the index.
      append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      // A surrogate without its partner becomes U+FFFD, and the unit after it is read on its own.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

tarvi::gpu::AdapterRef AdapterList::take() {
  if (position_ >= adapters_.size())
    return nullptr;
  // The reference is moved out, so the list no longer holds the adapter and each one is handed out
  // once.
  tarvi::gpu::AdapterRef a = std::move(adapters_[position_]);
  ++position_;
  return a;
}

Result<AdapterList> list_adapters() {
  TRY(adapters, tarvi::gpu::enumerate_adapters());
  return AdapterList(std::move(adapters));
}

Result<Gpu> open_gpu(const tarvi::gpu::AdapterRef& adapter) {
  auto opened = tarvi::gpu::create_device(adapter);
  if (!opened)
    return std::unexpected(std::move(opened).error().context("opening the GPU"));
  if (!opened->device)
    return tarvi::fail("there's no GPU");
  if (!opened->context)
    return tarvi::fail("the GPU has no context");
  // Must happen before the Gpu is handed out, because its copies share this context across
  // threads.
  opened->context->set_multithread_protected(true);
  // Asks the adapter that came back with the device, since the one passed in may be null for the
  // default.
  TRY(desc, opened->adapter->describe());
  return Gpu{adapter_name(desc.description), std::move(opened->device), std::move(opened->context),
             desc.vendor_id == tarvi::gpu::VENDOR_NVIDIA};
}

Result<Gpu> open_gpu_for_monitor(uint64_t monitor) {
  TRY(list, list_adapters());
  while (auto adapter = list.take()) {
    for (uint32_t i = 0;; ++i) {
      // Two levels of result: an empty outer one means this adapter has no more outputs, while an
      // error inside ends the whole search.
      auto output = adapter->output(i);
      if (!output)
        break;
      if (!*output)
        return std::unexpected(output->error());
      // No fall-back once the adapter that shows the monitor is found.
      if (**output == monitor)
        return open_gpu(adapter);
    }
  }
  return open_gpu(nullptr);
}

std::optional<Gpu> next_hardware_gpu(AdapterList& list) {
  while (auto adapter = list.take()) {
    auto desc = adapter->describe();
    // An adapter that can't be described is passed over like a software one.
    if (!desc || (desc->flags & tarvi::gpu::ADAPTER_FLAG_SOFTWARE))
      continue;
    // The error of a failed opening is dropped and the next adapter gets its turn. The list keeps
    // its position, so a later call goes on after the adapter returned here.
    if (auto gpu = open_gpu(adapter))
      return std::move(*gpu);
  }
  return std::nullopt;
}

Result<TextureRef> make_texture(const DeviceRef& device, const TextureDesc& desc,
                                const tarvi::gpu::InitialData* initial) {
  TRY(texture, device->create_texture(desc, initial));
  if (!texture)
    return tarvi::fail("CreateTexture2D returned no texture");
  return texture;
}

Result<ShaderViewRef> make_shader_view(const DeviceRef& device, const TextureRef& texture) {
  TRY(view, device->create_shader_view(texture));
  if (!view)
    return tarvi::fail("CreateShaderResourceView returned nothing");
  return view;
}

Result<RenderTarget> make_render_target(const DeviceRef& device, Format format, uint32_t width,
                                        uint32_t height) {
  TextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = format;
  // Both flags are needed: the texture is drawn to through the target view and sampled through the
  // shader view.
  desc.bind_flags = tarvi::gpu::BIND_SHADER_RESOURCE | tarvi::gpu::BIND_RENDER_TARGET;
  TRY(texture, make_texture(device, desc));
  TRY(target, device->create_target_view(texture));
  if (!target)
    return tarvi::fail("CreateRenderTargetView returned nothing");
  TRY(shader, make_shader_view(device, texture));
  return RenderTarget{std::move(texture), std::move(target), std::move(shader)};
}

} // namespace tarvi_screen::gpu
