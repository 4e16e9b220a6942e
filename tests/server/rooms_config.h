#pragma once
// The rooms a server offers, read from a small TOML file:
//
//   [[room]]
//   name = "general"
//   kind = "text"      # or "voice"
//
// Rooms get the ids 1, 2, ... in the order of the file unless a room gives its own `id`.
#include "common/src/wire/messages.h"
#include "platform/src/error.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace tarvi_test_server {

tarvi::Result<std::vector<tarvi_common::wire::Room>> parse_rooms(std::string_view toml_text);
tarvi::Result<std::vector<tarvi_common::wire::Room>> read_rooms(const std::filesystem::path& file);

// What a server without a rooms file offers.
std::vector<tarvi_common::wire::Room> default_rooms();

} // namespace tarvi_test_server
