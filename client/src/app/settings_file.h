#pragma once
// Reading client.toml at start-up, writing it whole after each change, and reading its stored
// fingerprints again, since the user may edit them while the program runs.
#include "client/src/core/settings.h"
#include "platform/src/error.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarvi_client::app {

struct LoadedSettings {
  Settings settings;
  // Why the file can't be used, in the user's words; for the log-in page.
  std::optional<std::string> notice;
  // The file could be neither used nor moved aside: the first save must move it aside
  // before it writes, so that it is never replaced unseen.
  bool keep_old_file = false;
};

// Never fails: defaults when there is no path or no file. A file that is no valid settings
// file is moved to client.toml.broken.
LoadedSettings load_settings(const std::optional<std::filesystem::path>& path);

// Writes the settings through client.toml.new and a rename; a failure is logged at WARN and
// returned.
tarvi::Result<> save_settings(const std::filesystem::path& path, const Settings& settings);

// The writer App saves with. With `keep_old_file`, the first save moves the file found at
// the path to client.toml.broken and writes nothing while that fails.
std::function<tarvi::Result<>(const std::filesystem::path&, const Settings&)>
settings_writer(bool keep_old_file);

using StoredServers = std::map<std::string, std::string>;

// The servers table as the file holds it now; nothing when there is no file, it can't be read
// or it is no valid settings file: then what the program holds stands.
std::optional<StoredServers> read_stored_servers(const std::filesystem::path& path);

// The fingerprints to keep: the file's as it is now, except where the program changed an entry
// since it last read or wrote the file (`read` is the table then, `held` the program's now).
StoredServers merge_servers(const StoredServers& read, const StoredServers& held,
                            const StoredServers& file);

// client.toml → client.toml.broken, client.toml.new.
std::filesystem::path broken_path(const std::filesystem::path& path);
std::filesystem::path new_path(const std::filesystem::path& path);

} // namespace tarvi_client::app
