#pragma once
// The share dialog's listing of capture sources: a worker thread that lists the monitors and
// windows and makes their small pictures, and the task on the UI event loop that shows what
// it sends. The task applies a message only while the dialog is open and its listing is the
// newest; otherwise it drops the queue, which makes the worker stop after its current source.
#include "client/src/app/app.h"

#include <memory>

namespace tarvi_client::app {

// Starts the listing with the generation `app.source_generation` has now.
void start_source_listing(const std::shared_ptr<AppCell>& cell, const App& app);

} // namespace tarvi_client::app
