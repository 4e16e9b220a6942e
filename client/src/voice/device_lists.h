#pragma once
// The microphones and speakers offered in the sound settings. Listing talks to the device
// layer and may be slow, so the sound settings run it on a short-lived thread of its own.
#include "client/src/core/device_info.h"
#include "client/src/voice/audio_backend.h"

namespace tarvi_client::voice {

// The input (true) or output devices in the server's order, as "pulse:" and the source or sink
// name with the description; empty, with a warning, when the devices cannot be listed.
std::vector<app::DeviceInfo> list_audio_devices(AudioBackend& backend, bool input);
// Body of the listing thread: the microphones, then the speakers.
app::DeviceLists run_device_listing(AudioBackend& backend);

} // namespace tarvi_client::voice
