#pragma once
// Joins the window to the rest of the program at start-up: the settings into the log-in
// form and the dialogs, App into its cell, one handler on every callback.
#include "client/src/app/app.h"
#include "client/src/core/event.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvi_client::app {

using SettingsWriter =
    std::function<tarvi::Result<>(const std::filesystem::path&, const Settings&)>;

// What start-up read: the settings and, when the file could not be used, the text that says so.
struct StartSettings {
  Settings settings;
  std::optional<std::string> notice;
  std::optional<std::filesystem::path> path;
  SettingsWriter writer;
};

// Shows the settings, makes App and installs the handlers; the App cell is returned for the
// event pump.
std::shared_ptr<AppCell> wire_window(WindowState& window, CommandSender commands,
                                     StartSettings start);

// wire_window, then the events of `events` applied to App on the UI event loop.
std::shared_ptr<AppCell> wire_window_and_pump(WindowState& window, CommandSender commands,
                                              EventReceiver events, StartSettings start);

} // namespace tarvi_client::app
