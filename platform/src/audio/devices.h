#pragma once
// Audio devices of the PulseAudio server (or PipeWire's PulseAudio server): sinks are outputs,
// sources (monitors included) are inputs. A device is named by its sink or source name, which
// stays the same across restarts and replugging, unlike PulseAudio's index.
#include "platform/src/audio/stream_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tarvi::audio {

// The host part of a device identifier: "pulse:alsa_output.pci-0000_00_1f.3.analog-stereo".
inline constexpr const char* HOST_NAME = "pulse";

struct StreamFormat {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
};

struct Device {
  std::string name;        // the sink or source name, unique per direction
  std::string description; // what the system shows the user
  bool input = false;
  StreamFormat format; // the device's own channel count and rate
};

// Every sink, then every source, in the server's order.
std::expected<std::vector<Device>, StreamError> list_devices();

// The server's default sink (input false) or source (input true); none when it has none.
std::expected<std::optional<Device>, StreamError> default_device(bool input);

} // namespace tarvi::audio
