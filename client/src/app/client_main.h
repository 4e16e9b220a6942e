#pragma once
// The program's start-up, run and shutdown on the process's first thread, the UI thread.
#include "client/src/app/network_thread.h"
#include "platform/src/error.h"

#include <filesystem>
#include <optional>

namespace tarvi_client::app {

// Installs logging, makes the window, starts the network side, wires the window to it, runs
// the window until it is closed and shuts the network side down within about a second.
tarvi::Result<> client_main();

// client_main after the logging: everything from making the window on, with `task` on the
// thread "network".
tarvi::Result<> run_client(NetworkTask task);

// client.toml in the folder "tarvi" of the roaming application-data folder; nothing when
// that folder can't be found. Nothing is created.
std::optional<std::filesystem::path> settings_path();

} // namespace tarvi_client::app
