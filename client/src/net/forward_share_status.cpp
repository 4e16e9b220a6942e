/*
 * Makes a callback that owns both senders and sorts each status between them: a Serves status goes
 * to the outbox and returns early, so it never becomes an event.
 */
#include "client/src/net/forward_share_status.h"

namespace tarvi_client::app {

tarvi_common::video::ShareStatusCallback
forward_share_status(Sender<tarvi_common::wire::ClientMessage> outbox, EventSender events) {
  using tarvi_common::video::ShareStatus;
  return [outbox = std::move(outbox), events = std::move(events)](const ShareStatus& status) {
    if (auto* serves = std::get_if<ShareStatus::Serves>(&status.value)) {
      outbox.send(tarvi_common::wire::ClientMessage::Serve{serves->viewer, serves->layer});
      return;
    }
    events.send(Event::Sharing{status});
  };
}

} // namespace tarvi_client::app
