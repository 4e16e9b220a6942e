#pragma once
// The status callback of a share, called on the thread "share": a served layer becomes the
// client message Serve on the session's outbox, statistics and failures become Event::Sharing.
// It never blocks and never fails; a closed queue drops the status.
#include "client/src/core/event.h"
#include "common/src/video/broadcast.h"

namespace tarvi_client::app {

tarvi_common::video::ShareStatusCallback
forward_share_status(Sender<tarvi_common::wire::ClientMessage> outbox, EventSender events);

} // namespace tarvi_client::app
