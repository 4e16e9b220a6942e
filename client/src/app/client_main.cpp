#include "client/src/app/client_main.h"

#include "client/src/app/end_signals.h"
#include "client/src/app/install_logging.h"
#include "client/src/app/main_window.h"
#include "client/src/app/network_thread.h"
#include "client/src/app/window_setup.h"
#include "client/src/net/network_task.h"
#include "platform/src/folders.h"
#include "platform/src/log.h"

#include <QQuickWindow>

namespace tarvi_client::app {

std::optional<std::filesystem::path> settings_path() {
  auto folder = tarvi::platform::roaming_app_data_folder();
  if (!folder)
    return std::nullopt;
  return *folder / "tarvi" / "client.toml";
}

tarvi::Result<> client_main() {
  install_logging();
  return run_client(net::run_network_task);
}

tarvi::Result<> run_client(NetworkTask task) {
  TRY(window, create_main_window());
  TRY(network, start_network(std::move(task)));
  auto events = network.take_events();
  auto app =
      load_settings_and_wire_window(*window, network.commands, std::move(*events), settings_path());
  // A signal closes the window: the end below is the same as for the user's closing.
  auto end_signals = EndSignals::install(window->window());
  if (!end_signals)
    tarvi::log::target("tarvi_client::app")
        ->warn("signals end the program at once: {}", end_signals.error().text());
  TRY_VOID(window->run());
  // The sessions end on the thread "network", which joins their share, watch and sound threads.
  network.shut_down();
  // Then the UI's own listing threads (audio devices, capture sources), each within its bound.
  stop_ui_threads(*app->borrow());
  // The network side goes (its thread is let go, not joined), then the window with its handlers.
  return {};
}

} // namespace tarvi_client::app
