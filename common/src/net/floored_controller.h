#pragma once
// The congestion-window floor. ngtcp2 has no pluggable congestion controller, so ours is its
// CUBIC under a floor kept by our patch to ngtcp2: wherever ngtcp2 reads the window (sending,
// pacing, the connection's figures) it reads the larger of CUBIC's window and the floor, and
// CUBIC's own state stays as CUBIC keeps it.
#include <cstdint>

namespace tarvi_common::net {

class Connection;

// The floor at the start of every connection, and while neither sharing nor watching.
inline constexpr uint64_t FLOOR_LOW = 32'768;
// The floor while sharing or watching.
inline constexpr uint64_t FLOOR_RAISED = 8'388'608;

// Sets the connection's floor to FLOOR_RAISED or FLOOR_LOW. On the endpoint's thread it takes
// effect at once; from another thread as soon as the endpoint's thread runs.
void set_window_floor(const Connection& connection, bool raised);

// Whether this build's ngtcp2 carries the floor (not so with Debian's plain binary).
bool window_floor_available();

// Logs once that the floor is missing from this build.
void warn_window_floor_unavailable();

} // namespace tarvi_common::net
