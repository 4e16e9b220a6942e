#pragma once
// The microphones and speakers offered in the sound settings, and the combo model made of them.
#include "client/src/voice/audio_backend.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvi_client::voice {

struct DeviceInfo {
  std::string id;   // "pulse:" and the source or sink name: what the settings store
  std::string name; // what the user sees
  bool operator==(const DeviceInfo&) const = default;
};

struct DeviceLists {
  std::vector<DeviceInfo> microphones;
  std::vector<DeviceInfo> speakers;
};

struct DeviceChoices {
  std::vector<std::string> texts; // "The system's choice", then every device
  int current = 0;
};

// The input (true) or output devices in the server's order; empty, with a warning, when the
// devices cannot be listed.
std::vector<DeviceInfo> list_audio_devices(AudioBackend& backend, bool input);
// Body of the short-lived listing thread.
DeviceLists run_device_listing(AudioBackend& backend);
// The combo model for a list and the chosen identifier; a chosen device that is not connected
// is appended to `devices` so that choosing it again keeps its identifier.
DeviceChoices device_choices(std::vector<DeviceInfo>& devices,
                             const std::optional<std::string>& chosen);

} // namespace tarvi_client::voice
