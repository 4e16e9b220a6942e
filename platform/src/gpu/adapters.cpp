/*
 * Keeps one process-wide list of adapters and opens picture devices on them. Listing, opening by
 * default and the calls that change the list go through the same registry and take its lock, while
 * the adapters themselves never change once made and can be read without it. An environment
 * variable read when the list is built decides whether the NVIDIA-like adapter stands in front and
 * so becomes the default.
 */
#include "platform/src/gpu/adapters.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tarvi::gpu {

namespace {

AdapterDesc own_adapter() {
  AdapterDesc d;
  d.description = u"tarvi picture device (processor)";
  d.vendor_id = VENDOR_OWN;
  d.device_id = 1;
  return d;
}

// The adapters the system offers. Process-wide, like the system's list, behind its lock.
struct Registry {
  std::mutex mutex;
  std::vector<AdapterRef> adapters; // guarded by mutex
  bool factory_fails = false;       // guarded by mutex
  Registry() { reset(); }
  // The caller must hold the mutex; only the constructor runs without it, as nobody else can reach
  // the registry yet.
  void reset() {
    adapters.clear();
    const char* wanted = std::getenv("TARVI_GPU");
    if (wanted && std::strcmp(wanted, "nvidia") == 0)
      adapters.push_back(std::make_shared<const Adapter>(nvidia_adapter()));
    adapters.push_back(std::make_shared<const Adapter>(own_adapter()));
    factory_fails = false;
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

} // namespace

AdapterDesc nvidia_adapter() {
  AdapterDesc d;
  d.description = u"NVIDIA-like picture device (processor)";
  d.vendor_id = VENDOR_NVIDIA;
  d.device_id = 0x2684;
  return d;
}

Result<AdapterDesc> Adapter::describe() const {
  if (desc_.desc_fails)
    return fail("GetDesc1 failed: unspecified error");
  return desc_;
}

std::optional<Result<uint64_t>> Adapter::output(uint32_t index) const {
  // None past the end lets a caller count up from 0 until it gets nothing, while a failed
  // description is still an answer for an output that exists.
  if (index >= desc_.monitors.size())
    return std::nullopt;
  if (desc_.output_desc_fails)
    return Result<uint64_t>(fail("GetDesc failed: unspecified error"));
  return Result<uint64_t>(desc_.monitors[index]);
}

Result<std::vector<AdapterRef>> enumerate_adapters() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.factory_fails)
    return fail("CreateDXGIFactory1 failed: unspecified error");
  // The list is copied under the lock, so the caller can walk it while others add or reset
  // adapters.
  return r.adapters;
}

Result<OpenedDevice> create_device(const AdapterRef& adapter) {
  AdapterRef chosen = adapter;
  if (!chosen) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const AdapterRef& a : r.adapters) {
      auto desc = a->describe();
      // An adapter that can't be described is passed over, since its software flag is unknown.
      if (desc && !(desc->flags & ADAPTER_FLAG_SOFTWARE)) {
        chosen = a;
        break;
      }
    }
    if (!chosen)
      return fail("no hardware adapter is present");
  }
  // Asked again because an adapter given by the caller has not been through the loop above.
  auto desc = chosen->describe();
  if (!desc)
    return std::unexpected(desc.error());
  if (desc->fails_to_open)
    return fail("the device could not be made: the adapter does not answer");
  return OpenedDevice{std::make_shared<Device>(), std::make_shared<Context>(), chosen};
}

void add_adapter(AdapterDesc desc, bool in_front) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto a = std::make_shared<const Adapter>(std::move(desc));
  if (in_front)
    r.adapters.insert(r.adapters.begin(), a);
  else
    r.adapters.push_back(a);
}

void reset_adapters() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.reset();
}

void set_factory_fails(bool fails) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factory_fails = fails;
}

} // namespace tarvi::gpu
