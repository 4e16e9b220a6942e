#pragma once
// How often the monitors show a new picture: the refresh rate of the RandR mode of the CRTC
// that drives a monitor's output, and the monitor a window is on.
#include "platform/src/capture/monitors.h"
#include "platform/src/capture/x_capture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvi::capture {

// Whole pictures per second of the monitor's mode (its first output that a CRTC with a mode
// drives); none when no output with a mode shows it, or the mode gives no timing (Xvfb's own).
std::optional<uint32_t> refresh_rate(const XConnection& x, const Monitor& monitor);

// The monitor that shows the largest part of the window, else the one nearest to it; none for
// a window that is gone or when there is no monitor.
std::optional<Monitor> monitor_of_window(const XConnection& x, const std::vector<Monitor>& monitors,
                                         xcb_window_t window);

// The refresh rate of the monitor, or of the monitor the window is on, on $DISPLAY.
std::optional<uint32_t> source_refresh_rate(Target target, uint64_t handle);

} // namespace tarvi::capture
