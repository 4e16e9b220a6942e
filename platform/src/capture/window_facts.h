#pragma once
// What the X server tells about its top-level windows, for deciding which can be shared: the
// EWMH properties a window manager keeps (or the root's children where none runs), raw, in
// top-to-bottom order. Nothing is decided here.
#include "platform/src/capture/x_connection.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvi::capture {

struct WindowFacts {
  uint32_t id = 0;
  // The title's bytes: _NET_WM_NAME (UTF-8) when set, else WM_NAME (Latin-1 unless it says
  // UTF8_STRING).
  std::optional<std::string> title;
  bool title_is_utf8 = true;
  std::vector<std::string> types;  // _NET_WM_WINDOW_TYPE, atom names
  std::vector<std::string> states; // _NET_WM_STATE, atom names
  std::optional<uint32_t> desktop; // _NET_WM_DESKTOP
  bool viewable = false;           // mapped, with every ancestor mapped
  bool has_geometry = false;
  uint32_t width = 0, height = 0;               // inside the border
  std::optional<std::array<uint32_t, 4>> frame; // _NET_FRAME_EXTENTS: left, right, top, bottom
  std::optional<uint32_t> pid;                  // _NET_WM_PID
  std::string wm_class;                         // WM_CLASS, its class part
};

struct WindowFactsList {
  std::vector<WindowFacts> windows;        // the topmost first
  std::optional<uint32_t> current_desktop; // _NET_CURRENT_DESKTOP of the root
};

WindowFactsList list_window_facts(const XConnection& x);

} // namespace tarvi::capture
