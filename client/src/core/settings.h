#pragma once
// The records of client.toml: the top level (`Settings`), the `audio` table (`Audio`) and the
// `screen` table (`ScreenSettings`), with their defaults.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvi_client::app {

struct Audio {
  std::optional<std::string> microphone; // device identifier; absent: the system's choice
  std::optional<std::string> speakers;   // device identifier; absent: the system's choice
  bool keep_noise = false;               // true switches noise suppression off
  bool operator==(const Audio&) const = default;
};

struct ScreenSettings {
  uint32_t fps = 60;   // pictures per second of the own share
  uint32_t mbps = 20;  // bit-rate cap of the own share in Mbit/s
  bool sound = true;   // share with its sound
  float volume = 1.0f; // volume of a watched share's sound
  bool operator==(const ScreenSettings&) const = default;
};

struct Settings {
  std::string address; // of the last successful log-in
  std::string name;    // user name of the last successful log-in
  Audio audio;
  ScreenSettings screen;
  // Accepted servers: cleaned, lower-cased address → fingerprint text. std::string orders
  // byte-wise, a prefix first, as the file lists them.
  std::map<std::string, std::string> servers;
  bool operator==(const Settings&) const = default;
};

} // namespace tarvi_client::app
