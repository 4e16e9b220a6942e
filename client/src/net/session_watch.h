#pragma once
// The session's side of watching: the watch commands start, change and stop the thread
// "watch", and the watched sharer's datagrams reach it through the datagram dispatch.
#include "client/src/core/command.h"
#include "client/src/net/datagram_dispatch.h"
#include "client/src/net/session.h"

#include <optional>

namespace tarvi_client::net {

// Starts a watch for the command's sharer unless it is the one watched already, then asks the
// server. Fails only when a start failed and the event queue is closed.
tarvi::Result<> watch(Session& s, app::Command::Watch& command);
void stop_watching(Session& s);
void set_watch_volume(Session& s, float volume);
void stage_changed(Session& s);

// Where the dispatch sends the watched sharer's shards, timing and sound.
std::optional<WatchTarget> watch_target(Session& s);

} // namespace tarvi_client::net
