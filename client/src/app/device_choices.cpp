#include "client/src/app/device_choices.h"

#include <QVariantMap>
#include <algorithm>

namespace tarvi_client::app {

DeviceChoices device_choices(std::vector<DeviceInfo>& devices,
                             const std::optional<std::string>& chosen) {
  DeviceChoices choices;
  if (chosen) {
    auto found = std::find_if(devices.begin(), devices.end(),
                              [&](const DeviceInfo& d) { return d.id == *chosen; });
    if (found == devices.end()) {
      devices.push_back({*chosen, "The one you chose (not connected)"});
      found = std::prev(devices.end());
    }
    choices.current = static_cast<int>(found - devices.begin()) + 1;
  }
  choices.names.append("The system's choice");
  for (const DeviceInfo& device : devices)
    choices.names.append(QString::fromStdString(device.name));
  return choices;
}

namespace {

QVariantMap as_property(const DeviceChoices& choices) {
  return {{"names", choices.names}, {"current", choices.current}};
}

std::vector<std::string> ids_of(const std::vector<DeviceInfo>& devices) {
  std::vector<std::string> ids;
  for (const DeviceInfo& device : devices)
    ids.push_back(device.id);
  return ids;
}

} // namespace

void show_device_lists(App& app, DeviceLists lists) {
  WindowState& w = app.window();
  w.write_microphones(
      as_property(device_choices(lists.microphones, app.settings.audio.microphone)));
  w.write_speakers(as_property(device_choices(lists.speakers, app.settings.audio.speakers)));
  w.write_keep_noise(app.settings.audio.keep_noise);
  app.microphone_ids = ids_of(lists.microphones);
  app.speaker_ids = ids_of(lists.speakers);
}

} // namespace tarvi_client::app
