#pragma once
// The system's graphics adapters, as the picture device offers them. There is no graphics card
// to ask: the list holds one hardware-like adapter of our own, which is not NVIDIA's and shows
// no monitor (so that every monitor falls back to the default adapter). Tests add adapters of
// their own to run the paths that depend on the vendor, the software flag, outputs or a failing
// opening; a program started with TARVI_GPU=nvidia gets an NVIDIA-like adapter in front.
#include "platform/src/error.h"
#include "platform/src/gpu/device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvi::gpu {

inline constexpr uint32_t VENDOR_NVIDIA = 0x10DE;
inline constexpr uint32_t VENDOR_OWN = 0x1234; // the picture device's own adapter
inline constexpr uint32_t ADAPTER_FLAG_SOFTWARE = 2;

struct AdapterDesc {
  // Up to 128 UTF-16 units as the system gives them, NUL padded or not.
  std::u16string description;
  uint32_t vendor_id = VENDOR_OWN;
  uint32_t device_id = 0;
  uint32_t flags = 0; // ADAPTER_FLAG_SOFTWARE
  // The monitor handles (RandR monitor ids) that the adapter's outputs show, in output order.
  std::vector<uint64_t> monitors;
  // For tests: opening a device on it fails, or reading an output's description fails.
  bool fails_to_open = false;
  bool output_desc_fails = false;
  bool desc_fails = false;
};

// One adapter; shared by the lists and devices that refer to it.
class Adapter {
public:
  explicit Adapter(AdapterDesc desc) : desc_(std::move(desc)) {}
  // Fails where the system could not describe the adapter.
  Result<AdapterDesc> describe() const;
  // The description of output `index` (its monitor), or none past the last output.
  std::optional<Result<uint64_t>> output(uint32_t index) const;

private:
  AdapterDesc desc_;
};
using AdapterRef = std::shared_ptr<const Adapter>;

// Every adapter in enumeration order. Fails only when the adapter factory cannot be made,
// which tests can ask for with set_factory_fails.
Result<std::vector<AdapterRef>> enumerate_adapters();

// A device and its immediate context on the adapter, or on the default hardware adapter (the
// first adapter without the software flag) when none is given.
struct OpenedDevice {
  DeviceRef device;
  ContextRef context;
  AdapterRef adapter;
};
Result<OpenedDevice> create_device(const AdapterRef& adapter);

// For tests. Adapters added stay until reset_adapters, which goes back to the picture device's
// own adapter alone.
void add_adapter(AdapterDesc desc, bool in_front = false);
void reset_adapters();
void set_factory_fails(bool fails);
// An NVIDIA-like adapter, for tests and TARVI_GPU=nvidia.
AdapterDesc nvidia_adapter();

} // namespace tarvi::gpu
