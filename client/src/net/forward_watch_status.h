#pragma once
// The status callback of the thread "watch": each status becomes Event::Watching with the
// sharer's peer id. It never blocks; a closed queue drops the status.
#include "client/src/core/event.h"
#include "screen/src/watch/watch_thread.h"

namespace tarvi_client::app {

tarvi_screen::watch::WatchStatusFn forward_watch_status(EventSender events, uint16_t sharer);

} // namespace tarvi_client::app
