#pragma once
// A share the server does not take is never shown as running: the share stops and the
// composer's notice says why.
#include "client/src/app/app.h"

#include <string>

namespace tarvi_client::app {

// The server takes a share only from a member in a voice room; the own member's record shows
// the share once it has. A refusal (`Denied`) that comes while a share waits for that record is
// the share's: it stops, the notice says why, and the answer is true. Otherwise nothing changes.
bool refuse_waiting_share(App& app, const std::string& why);

} // namespace tarvi_client::app
