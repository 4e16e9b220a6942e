#pragma once
// What is shared: a top-level window or a monitor, by its system handle (an X11 window id,
// or a RandR monitor's name atom).
#include <cstdint>

namespace tarvi_screen::capture {

struct CaptureSource {
  enum class Kind : uint8_t { Window = 0, Screen = 1 };
  Kind kind = Kind::Window;
  uint64_t handle = 0;
  bool operator==(const CaptureSource&) const = default;
};

} // namespace tarvi_screen::capture
