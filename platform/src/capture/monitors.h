#pragma once
// The monitors of the X screen, as RandR 1.5 lists them (xrandr --listmonitors): each has a
// name atom, which is its handle here, a rectangle on the root window, a primary flag and the
// outputs that show it (none for a monitor set up without one).
#include "platform/src/capture/x_connection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvi::capture {

struct Monitor {
  uint64_t handle = 0; // the monitor's name atom
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
  std::vector<uint32_t> outputs; // RandR output ids
};

// In the server's order; fails when the server lacks RandR 1.5.
Result<std::vector<Monitor>> list_monitors(const XConnection& x);
std::optional<Monitor> find_monitor(const std::vector<Monitor>& monitors, uint64_t handle);

} // namespace tarvi::capture
