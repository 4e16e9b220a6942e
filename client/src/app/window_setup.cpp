/*
 * Loads the settings, wires window, App and both queues together from them, and last gives App a
 * stage host built on the window.
 */
#include "client/src/app/window_setup.h"

#include "client/src/app/settings_file.h"
#include "client/src/app/window_wiring.h"
#include "client/src/stage/window_stage_host.h"

#include <QQuickWindow>

namespace tarvi_client::app {

std::shared_ptr<AppCell>
load_settings_and_wire_window(MainWindow& window, CommandSender commands, EventReceiver events,
                              const std::optional<std::filesystem::path>& settings_path) {
  auto loaded = load_settings(settings_path);
  // What loading reported goes into the writer, so load_settings must come first. The path is
  // copied in, since the caller keeps its own.
  StartSettings start{std::move(loaded.settings), std::move(loaded.notice), settings_path,
                      settings_writer(loaded.keep_old_file)};
  // App lives on in the handlers and the pump.
  auto cell = wire_window_and_pump(window.state(), std::move(commands), std::move(events),
                                   std::move(start));
  cell->borrow()->stage_host = stage::make_window_stage_host(&window.window());
  return cell;
}

} // namespace tarvi_client::app
