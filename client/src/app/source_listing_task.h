#pragma once
// The share dialog's listing of capture sources: a worker thread that lists the monitors and
// windows and makes their small pictures, and the task on the UI event loop that shows what
// it sends. The task applies a message only while the dialog is open and its listing is the
// newest; otherwise it drops the queue, which makes the worker stop after its current source.
#include "client/src/app/app.h"

#include <chrono>
#include <memory>

namespace tarvi_client::app {

// How long the program's end waits for a listing that hangs in the X server.
inline constexpr std::chrono::seconds SOURCE_LISTING_JOIN_LIMIT{1};

// Starts the listing with the generation `app.source_generation` has now; its thread is one of
// `app.ui_threads`.
void start_source_listing(const std::shared_ptr<AppCell>& cell, App& app);

} // namespace tarvi_client::app
