#pragma once
// A running capture of one window or monitor, into textures of the share's `Gpu`. A thread of
// the capture's own reads each new picture as it is drawn, so that reading the next picture
// goes on while the caller codes this one; each picture read, a change of size and the closing
// of the source signal the caller's `WakeEvent`, and the caller then takes the newest picture
// with `next_frame`, which never waits. The sharing loop captures at most every 1 ms, the
// source listing every 16 ms.
#include "common/src/video/wake_event.h"
#include "platform/src/capture/x_capture.h"
#include "screen/src/capture/capture_source.h"
#include "screen/src/gpu/gpu.h"

#include <chrono>
#include <memory>
#include <optional>

namespace tarvi_screen::capture {

using tarvi::Result;

// The newest picture; its texture goes back to the capture's pool when this is dropped, so
// callers drop it as soon as they copied or scaled it.
struct CapturedFrame {
  uint32_t width = 0, height = 0; // the picture's size, at most the pool's
  gpu::TextureRef texture;        // the pool's size; the picture is its top-left corner
  std::chrono::nanoseconds age{0};
};

class Capture {
public:
  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  ~Capture();

  // The newest picture read since the last call; none when there is nothing new, once after a
  // change of size (the next picture comes at the new size), and when closed; or the error
  // reading failed with.
  Result<std::optional<CapturedFrame>> next_frame();
  // Set when the window was destroyed or the monitor is gone.
  bool closed() const;
  // The size pictures are read at, as of the last picture read or change of size.
  uint32_t width() const;
  uint32_t height() const;
  const CaptureSource& source() const { return source_; }

  struct Reader;

private:
  friend Result<Capture> start_capture(CaptureSource, const gpu::DeviceRef&,
                                       std::chrono::nanoseconds,
                                       std::shared_ptr<tarvi_common::video::WakeEvent>);
  Capture(CaptureSource s, std::unique_ptr<Reader> r);
  CaptureSource source_;
  std::unique_ptr<Reader> reader_;
};

// Fails with "the window is gone" for a window that no longer exists, and with "it can't be
// captured" in front of the cause when the source can't be read.
Result<Capture> start_capture(CaptureSource source, const gpu::DeviceRef& device,
                              std::chrono::nanoseconds min_interval,
                              std::shared_ptr<tarvi_common::video::WakeEvent> wake);

// Whether the window still exists, or the monitor is still listed.
bool source_exists(const CaptureSource& source);

// Pictures per second of the monitor, or of the monitor the window is on; none when it can't
// be read.
std::optional<uint32_t> refresh_rate(const CaptureSource& source);

} // namespace tarvi_screen::capture
