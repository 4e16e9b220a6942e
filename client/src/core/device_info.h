#pragma once
// The microphones and speakers the voice engine lists for the sound settings.
#include <string>
#include <vector>

namespace tarvi_client::app {

struct DeviceInfo {
  std::string id; // what the settings store and the voice engine opens
  std::string name;
};

struct DeviceLists {
  std::vector<DeviceInfo> microphones;
  std::vector<DeviceInfo> speakers;
};

} // namespace tarvi_client::app
