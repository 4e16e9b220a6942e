#pragma once
// The small picture of one source for the share dialog: one captured picture, fitted into
// 480 × 270 keeping its shape (never enlarged), scaled and turned into RGBA.
#include "screen/src/capture/capture.h"
#include "screen/src/sources/source_entry.h"

#include <chrono>
#include <functional>

namespace tarvi_screen::sources {

struct FitSize {
  uint32_t width = 0, height = 0;
  bool operator==(const FitSize&) const = default;
};
FitSize fit_small_picture(uint32_t width, uint32_t height);

// Waits for a capture's first picture: takes the next one, and while there is none waits for
// the time left (whole milliseconds, rounded up) and tries again; fails with "it has no
// picture" when `limit` has passed. The clock and the wait are given, so tests can fake time.
struct FirstFrameWait {
  std::function<tarvi::Result<std::optional<capture::CapturedFrame>>()> next;
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<std::chrono::steady_clock::time_point()> now;
};
tarvi::Result<capture::CapturedFrame> wait_first_frame(const FirstFrameWait& w,
                                                       std::chrono::milliseconds limit);

// Captures the source on the graphics card that shows `monitor` and makes its small picture.
tarvi::Result<SourcePicture> make_small_picture(const capture::CaptureSource& source,
                                                uint64_t monitor);

} // namespace tarvi_screen::sources
