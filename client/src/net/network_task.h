#pragma once
// The network side's task: runs on the thread "network" until Command::Quit or until the
// Command queue is closed and empty.
#include "client/src/app/command.h"
#include "client/src/app/event.h"

#include <asio/awaitable.hpp>

namespace tarvi_client::net {

asio::awaitable<void> run_network_task(app::CommandReceiver commands, app::EventSender events);

} // namespace tarvi_client::net
