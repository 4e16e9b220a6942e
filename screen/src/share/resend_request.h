#pragma once
// A viewer's request for shards again, served from the send history on the network thread
// within the resend budget.
#include "common/src/datagram/resend_request.h"
#include "common/src/video/broadcast.h"

namespace tarvi_screen::share {

// At most this many ranges of one request are served.
inline constexpr size_t RESEND_RANGES = 64;

// Sends the kept originals asked for, each a copy flagged as resent, while the budget lasts;
// pictures no longer kept send nothing. The sending happens under the history lock.
void handle_resend_request(tarvi_common::video::Broadcast& broadcast,
                           const tarvi_common::datagram::ResendRequest& request);

} // namespace tarvi_screen::share
