#pragma once
// The step of start-up that joins the window to the rest of the program.
#include "client/src/app/app.h"
#include "client/src/app/main_window.h"
#include "client/src/core/command.h"
#include "client/src/core/event.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tarvi_client::app {

// Loads the settings (a problem with the file becomes the log-in page's message), makes App,
// installs the window's handlers and starts pump_events. Shows nothing. App lives on in the
// handlers and the pump for the rest of the process; the cell is for the program's end.
std::shared_ptr<AppCell>
load_settings_and_wire_window(MainWindow& window, CommandSender commands, EventReceiver events,
                              const std::optional<std::filesystem::path>& settings_path);

} // namespace tarvi_client::app
