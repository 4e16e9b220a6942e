#pragma once
// The session's share side: starting, changing and stopping the own share on the commands,
// keeping its viewers on the server's watch messages, and handing it the viewers' reports and
// resend requests. Runs on the "network" thread.
#include "client/src/core/command.h"
#include "client/src/net/datagram_dispatch.h"
#include "client/src/net/screens.h"
#include "platform/src/error.h"
#include "screen/src/share/share_worker.h"

#include <functional>
#include <thread>

namespace tarvi_client::net {

// Starts the thread "share" for a record; replaceable in tests. The session keeps the thread:
// its stop ends the share, and dropping it waits for the end.
using ShareThreadStarter =
    std::function<tarvi::Result<std::jthread>(tarvi_screen::share::ShareRecord)>;
ShareThreadStarter system_share_thread();

// Command::Share. An error only when the failure could not be told to the UI (the event
// queue is closed): the session then ends.
tarvi::Result<> share(Screens& screens, const app::Command::Share& command,
                      const ShareThreadStarter& start = system_share_thread());
// Command::StopSharing.
void stop_sharing(Screens& screens);
// WatchRequest and WatchEnded while sharing; each reports the viewer count in Event::Viewers.
void watch_requested(Screens& screens, const tarvi_common::wire::ServerMessage::WatchRequest& m);
void watch_ended(Screens& screens, const tarvi_common::wire::ServerMessage::WatchEnded& m);
// Where reports and resend requests go while a share runs.
std::optional<ShareTarget> share_target(const Screens& screens);

} // namespace tarvi_client::net
