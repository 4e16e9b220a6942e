/*
 * Copies the loaded settings into the window's fields, then moves them into a new App held in a
 * shared cell. The handlers and, in the pumped variant, the event callback get that same cell, so
 * user input and incoming events act on one App.
 */
#include "client/src/app/window_wiring.h"

#include "client/src/app/event_applier.h"
#include "client/src/app/handlers.h"
#include "client/src/app/pump_events.h"

namespace tarvi_client::app {

std::shared_ptr<AppCell> wire_window(WindowState& window, CommandSender commands,
                                     StartSettings start) {
  if (start.notice)
    window.write_login_error(QString::fromStdString(*start.notice));
  window.write_server_address(QString::fromStdString(start.settings.address));
  window.write_user_name(QString::fromStdString(start.settings.name));
  window.write_keep_noise(start.settings.audio.keep_noise);
  window.write_share_sources(std::make_shared<rooms::ShareSourceListModel>());

  // Moves the settings out of start, so the window writes that read them must come before.
  App app(window, std::move(commands), std::move(start.settings), std::move(start.path));
  app.write_settings = std::move(start.writer);
  app.show_screen_settings();
  auto cell = std::make_shared<AppCell>(std::move(app));
  install_handlers(window, cell);
  return cell;
}

std::shared_ptr<AppCell> wire_window_and_pump(WindowState& window, CommandSender commands,
                                              EventReceiver events, StartSettings start) {
  auto cell = wire_window(window, std::move(commands), std::move(start));
  // The callback keeps its own reference to the cell but borrows App anew for each event.
  pump_events(std::move(events),
              [cell](Event event) { apply_net_event(*cell->borrow(), std::move(event)); });
  return cell;
}

} // namespace tarvi_client::app
