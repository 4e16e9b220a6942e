#pragma once
// Applies what the network side and the media threads report to App and the window.
#include "client/src/app/app.h"
#include "client/src/core/event.h"

namespace tarvi_client::app {

void apply_net_event(App& app, Event event);

} // namespace tarvi_client::app
