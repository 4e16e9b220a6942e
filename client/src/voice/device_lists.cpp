#include "client/src/voice/device_lists.h"

#include "platform/src/log.h"

namespace tarvi_client::voice {

std::vector<DeviceInfo> list_audio_devices(AudioBackend& backend, bool input) {
  auto devices = backend.devices();
  if (!devices) {
    tarvi::log::target("tarvi_client::voice")
        ->warn("can't look for devices: {}", devices.error().text());
    return {};
  }
  std::vector<DeviceInfo> out;
  for (const auto& d : *devices)
    if (d.input == input && !d.name.empty() && !d.description.empty())
      out.push_back(DeviceInfo{std::string(tarvi::audio::HOST_NAME) + ":" + d.name, d.description});
  return out;
}

DeviceLists run_device_listing(AudioBackend& backend) {
  DeviceLists lists;
  lists.microphones = list_audio_devices(backend, true);
  lists.speakers = list_audio_devices(backend, false);
  return lists;
}

DeviceChoices device_choices(std::vector<DeviceInfo>& devices,
                             const std::optional<std::string>& chosen) {
  DeviceChoices c;
  if (chosen) {
    for (std::size_t i = 0; i < devices.size(); ++i)
      if (devices[i].id == *chosen) {
        c.current = static_cast<int>(i) + 1;
        break;
      }
    if (c.current == 0) {
      devices.push_back(DeviceInfo{*chosen, "The one you chose (not connected)"});
      c.current = static_cast<int>(devices.size());
    }
  }
  c.texts.push_back("The system's choice");
  for (const DeviceInfo& d : devices)
    c.texts.push_back(d.name);
  return c;
}

} // namespace tarvi_client::voice
