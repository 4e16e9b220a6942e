#pragma once
// Text the server never answered (neither posted nor refused) when the connection was lost: kept
// in App, said on the log-in page, and given back in its room's composer after the next log-in
// to the same server as the same account.
#include "client/src/app/app.h"

#include <string>

namespace tarvi_client::app {

// At the end of a session with `end_text`: keeps the unanswered posts and gives the log-in
// page's text, which says when any were not sent.
std::string keep_unanswered_posts(App& app, const std::string& end_text);

// Puts the kept texts of the selected room into the composer, with a notice. After a welcome
// (`after_welcome`) it first selects the room of the oldest kept text, and also gives back the
// texts of rooms the server no longer has.
void restore_unsent_posts(App& app, bool after_welcome);

} // namespace tarvi_client::app
