#pragma once
// The UI thread's end of the Event queue: applies every queued event, in order, in one pass
// per wake-up, on the application object's thread.
#include "client/src/core/event.h"

#include <functional>

class QObject;

namespace tarvi_client::app {

// Starts the pump; needs a QCoreApplication. Each wake-up (a send from any thread) makes the
// UI event loop call `apply` for every event queued by then, one after another, before it
// gives the loop back. When the queue is closed and drained, or when `lifetime` (by default the
// application object) is destroyed, the receiver and `apply` (with whatever it holds, such as
// the App) are released and the pump ends.
void pump_events(EventReceiver receiver, std::function<void(Event)> apply,
                 QObject* lifetime = nullptr);

} // namespace tarvi_client::app
