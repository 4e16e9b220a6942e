#include "client/src/net/network_task.h"

#include <variant>

namespace tarvi_client::net {

// Until sessions exist no command but Quit has anything to act on; the rest are dropped.
asio::awaitable<void> run_network_task(app::CommandReceiver commands, app::EventSender events) {
  (void)events;
  while (auto command = co_await commands.receive()) {
    if (std::holds_alternative<app::Command::Quit>(command->value))
      co_return;
  }
}

} // namespace tarvi_client::net
