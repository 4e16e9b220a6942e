#pragma once
// Filling the share dialog from a listing of capture sources, as its updates arrive.
#include "client/src/app/app.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvi_client::app {

// Whether updates of the listing with this number are still wanted: it is the newest one
// and the dialog is open. When not, the listing's task drops its queue and ends.
bool wants_source_updates(const App& app, uint32_t generation);

// The whole list: one row per source with an empty picture; the row of the source being
// shared is chosen, else the first.
void show_source_list(App& app, std::vector<tarvi_screen::sources::SourceEntry> sources);

// The small picture of one source, RGBA row by row; dropped when no row shows that source or
// the pixels do not fill width × height.
void show_source_picture(App& app, const tarvi_screen::capture::CaptureSource& source,
                         std::span<const uint8_t> pixels, uint32_t width, uint32_t height);

} // namespace tarvi_client::app
