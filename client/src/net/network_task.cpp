#include "client/src/net/network_task.h"

#include "client/src/net/connect.h"
#include "platform/src/log.h"

#include <exception>

namespace tarvi_client::net {

asio::awaitable<void> run_network_task(app::CommandReceiver commands, app::EventSender events) {
  for (;;) {
    auto command = co_await commands.receive();
    if (!command || std::holds_alternative<app::Command::Quit>(command->value))
      co_return;
    auto* connect = std::get_if<app::Command::Connect>(&command->value);
    if (!connect)
      continue; // only Connect and Quit mean something while no session runs
    tarvi::Result<> result;
    try {
      result = co_await connect_and_run_session(std::move(connect->request), commands, events);
    } catch (const std::exception& failure) {
      // Only the runtime throws (it could not allocate or schedule); the task goes on.
      result = std::unexpected(tarvi::Error(failure.what()));
    }
    if (!result) {
      tarvi::log::target("tarvi_client::net")->info("session ended: {}", result.error().text());
      events.send(app::Event::Ended{result.error().text()});
    }
  }
}

} // namespace tarvi_client::net
