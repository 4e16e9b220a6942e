/*
 * Makes a callback that owns its event sender and stamps each status with the sharer given at
 * creation.
 */
#include "client/src/net/forward_watch_status.h"

namespace tarvi_client::app {

tarvi_screen::watch::WatchStatusFn forward_watch_status(EventSender events, uint16_t sharer) {
  return [events = std::move(events), sharer](tarvi_screen::watch::WatchStatus status) {
    events.send(Event::Watching{sharer, std::move(status)});
  };
}

} // namespace tarvi_client::app
