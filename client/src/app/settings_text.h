#pragma once
// client.toml as text: the exact layout the program writes, and reading it back with every
// absent key at its default.
#include "client/src/core/settings.h"
#include "platform/src/error.h"

#include <string>
#include <string_view>

namespace tarvi_client::app {

// The whole file: address and name, then the tables audio, screen and servers.
std::string settings_text(const Settings& settings);

// Reads the records from TOML text. Unknown keys are skipped; a value of the wrong type,
// an integer out of range or bad TOML is an error that says what and where.
tarvi::Result<Settings> read_settings_text(std::string_view text);

// How a key or a text value is written.
std::string toml_key(std::string_view key);
std::string toml_text(std::string_view text);
std::string toml_float(float value);

} // namespace tarvi_client::app
