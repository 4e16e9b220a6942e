#pragma once
// A viewer's report folded into its Viewer record, on the network thread: loss smoothing,
// delay and rate figures for the rate adaptation, and the key-picture wish and undecodable
// range that wake the thread "share".
#include "common/src/datagram/viewer_report.h"
#include "common/src/video/audience.h"

#include <chrono>
#include <cstdint>

namespace tarvi_screen::share {

// Reports of peers that are not viewers are ignored. `now` is the report's arrival.
void handle_viewer_report(tarvi_common::video::Audience& audience, uint16_t viewer,
                          const tarvi_common::datagram::ViewerReport& report,
                          std::chrono::steady_clock::time_point now);
inline void handle_viewer_report(tarvi_common::video::Audience& audience, uint16_t viewer,
                                 const tarvi_common::datagram::ViewerReport& report) {
  handle_viewer_report(audience, viewer, report, std::chrono::steady_clock::now());
}

} // namespace tarvi_screen::share
