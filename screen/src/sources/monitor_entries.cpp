/*
 * Sorts its own copy of the monitors by position and numbers them in that order, the wording
 * depending on whether there is just one.
 */
#include "screen/src/sources/monitor_entries.h"

#include <algorithm>
#include <fmt/format.h>

namespace tarvi_screen::sources {

std::vector<SourceEntry> monitor_entries(std::vector<tarvi::capture::Monitor> monitors) {
  if (monitors.size() > 1)
    std::stable_sort(monitors.begin(), monitors.end(), [](const auto& a, const auto& b) {
      // Monitors at x 1920 and x 0 become Screen 2 and Screen 1. Those at the same position keep
      // their given order.
      return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
  std::vector<SourceEntry> out;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    SourceEntry e{{capture::CaptureSource::Kind::Screen, m.handle}, "", ""};
    if (monitors.size() == 1) {
      e.name = "Whole screen";
      e.detail = fmt::format("{} × {}", m.width, m.height);
    } else {
      e.name = fmt::format("Screen {}", i + 1);
      e.detail = fmt::format("{} × {}{}", m.width, m.height, m.primary ? ", main" : "");
    }
    out.push_back(std::move(e));
  }
  return out;
}

} // namespace tarvi_screen::sources
