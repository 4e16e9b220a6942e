#pragma once
// The one long-running task of the "network" thread: it waits for commands, connects and runs
// a session for each Command::Connect, and never reconnects by itself.
#include "client/src/core/command.h"
#include "client/src/core/event.h"

#include <asio/awaitable.hpp>

namespace tarvi_client::net {

// Returns when the command queue closes or Command::Quit arrives while no session runs.
asio::awaitable<void> run_network_task(app::CommandReceiver commands, app::EventSender events);

} // namespace tarvi_client::net
