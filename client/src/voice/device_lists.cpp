/*
 * Builds the microphone and speaker lists from the backend's devices, asking it afresh for each
 * list.
 */
#include "client/src/voice/device_lists.h"

#include "platform/src/log.h"

namespace tarvi_client::voice {

std::vector<app::DeviceInfo> list_audio_devices(AudioBackend& backend, bool input) {
  auto devices = backend.devices();
  if (!devices) {
    tarvi::log::target("tarvi_client::voice")
        ->warn("can't look for devices: {}", devices.error().text());
    return {};
  }
  std::vector<app::DeviceInfo> out;
  // Devices lacking a name or a description are left out, as the entry needs both: a source named
  // "mic0" gets the id "pulse:mic0".
  for (const auto& d : *devices)
    if (d.input == input && !d.name.empty() && !d.description.empty())
      out.push_back(
          app::DeviceInfo{std::string(tarvi::audio::HOST_NAME) + ":" + d.name, d.description});
  return out;
}

// The listings fail separately: an error in one leaves that list empty and the other is still
// tried.
app::DeviceLists run_device_listing(AudioBackend& backend) {
  app::DeviceLists lists;
  lists.microphones = list_audio_devices(backend, true);
  lists.speakers = list_audio_devices(backend, false);
  return lists;
}

} // namespace tarvi_client::voice
