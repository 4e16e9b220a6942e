#include "client/src/app/client_main.h"

#include "client/src/app/install_logging.h"
#include "client/src/app/main_window.h"
#include "client/src/app/network_thread.h"
#include "client/src/app/window_setup.h"
#include "client/src/net/network_task.h"
#include "platform/src/folders.h"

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
  load_settings_and_wire_window(*window, network.commands, std::move(*events), settings_path());
  TRY_VOID(window->run());
  network.shut_down();
  // The network side goes first (its thread is let go, not joined), then the window with its
  // handlers and their shares of App.
  return {};
}

} // namespace tarvi_client::app
