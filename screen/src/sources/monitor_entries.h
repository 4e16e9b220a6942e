#pragma once
// The monitors as share sources: one "Whole screen", or "Screen 1", "Screen 2", ... from left
// to right (then top to bottom), the main one's detail marked ", main".
#include "platform/src/capture/monitors.h"
#include "screen/src/sources/source_entry.h"

#include <vector>

namespace tarvi_screen::sources {

std::vector<SourceEntry> monitor_entries(std::vector<tarvi::capture::Monitor> monitors);

} // namespace tarvi_screen::sources
