#pragma once
// Folders of the user's session.
#include <filesystem>
#include <optional>

namespace tarvi::platform {

// The folder for the user's own application data that follows them between machines:
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Nothing when neither can be
// found. Nothing is created.
std::optional<std::filesystem::path> roaming_app_data_folder();

} // namespace tarvi::platform
