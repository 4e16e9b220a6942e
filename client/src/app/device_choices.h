#pragma once
// The sound settings' device choices, made from the devices the voice engine lists.
#include "client/src/app/app.h"
#include "client/src/core/device_info.h"

#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_client::app {

// Entry 0 is the system's choice, then every listed device; a chosen device that is not
// listed keeps an entry of its own at the end. `devices` gets that entry too.
struct DeviceChoices {
  QStringList names;
  int current = 0;
};
DeviceChoices device_choices(std::vector<DeviceInfo>& devices,
                             const std::optional<std::string>& chosen);

// Shows freshly listed devices in the sound settings and keeps their identifiers for the
// choices.
void show_device_lists(App& app, DeviceLists lists);

// How long the program's end waits for a listing that hangs in the sound server.
inline constexpr std::chrono::seconds DEVICE_LISTING_JOIN_LIMIT{1};

// Handler of the sound settings' opening. Listing the devices is the voice engine's; until
// it hands its lists to show_device_lists, the choices keep what they show.
void refresh_devices(const std::shared_ptr<AppCell>& app);

} // namespace tarvi_client::app
