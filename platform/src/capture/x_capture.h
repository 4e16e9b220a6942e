#pragma once
// Pictures of one window or monitor of the X server, taken into textures of the picture
// device. A monitor is read from the root window; a window from its own off-screen picture
// (XComposite), so windows above it don't show. DAMAGE tells when something new was drawn:
// that calls `arrived` (from the capture's own event thread, at most once per `min_interval`),
// and the caller then takes the newest picture with `next`. A destroyed window, or a monitor
// that RandR no longer lists, sets `closed` and calls `arrived` as well. Nothing here waits.
#include "platform/src/error.h"
#include "platform/src/gpu/device.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvi::capture {

enum class Target : uint8_t { Window, Screen };

struct Picture {
  gpu::TextureRef texture; // the pool's size; the picture is its top-left width × height
  uint32_t width = 0, height = 0;
  std::chrono::nanoseconds age{0}; // since the damage that made it, 0 to 1 s
};

class XCapture {
public:
  // Fails with "the window is gone" for a window that no longer exists, and with "it can't be
  // captured" in front of the reason when the window or monitor can't be read.
  static Result<XCapture> start(Target target, uint64_t handle, gpu::DeviceRef device,
                                std::chrono::nanoseconds min_interval,
                                std::function<void()> arrived);
  XCapture(XCapture&&) noexcept;
  XCapture& operator=(XCapture&&) noexcept;
  ~XCapture();

  // The newest picture when something new arrived since the last one; none when nothing did,
  // when the picture's size just changed (the pool takes the new size and the next picture
  // comes at it), when the source is closed, or while every pool texture is still held.
  Result<std::optional<Picture>> next();
  bool closed() const;
  // The pool's current size, at least 1 × 1.
  uint32_t width() const;
  uint32_t height() const;

  struct State;

private:
  explicit XCapture(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
};

// Whether the window exists, or RandR still lists the monitor.
bool source_exists(Target target, uint64_t handle);

} // namespace tarvi::capture
