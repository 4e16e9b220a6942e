#pragma once
// The devices a watch of the program opens: the HEVC decoder and the picture window's GL
// drawing.
#include "screen/src/watch/watch_devices.h"

#include <memory>

namespace tarvi_screen::watch {

std::shared_ptr<WatchDevices> program_watch_devices();

} // namespace tarvi_screen::watch
