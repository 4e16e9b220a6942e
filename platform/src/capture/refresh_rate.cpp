/*
 * Works out how many pictures per second a source is shown at. source_refresh_rate() opens its own
 * connection, lists the monitors, picks one by handle or by the window's position, and follows it
 * from output to CRTC to mode, whose timings give the rate. Where no rate can be found the result
 * is empty, with no reason given.
 */
#include "platform/src/capture/refresh_rate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <xcb/randr.h>

namespace tarvi::capture {

namespace {

// Pictures per second of a mode, as xrandr computes it: an interlaced mode shows two fields
// per frame, a double-scanned one each line twice.
std::optional<double> mode_rate(const xcb_randr_mode_info_t& m) {
  double lines = m.vtotal;
  if (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN)
    lines *= 2;
  // Example: 74,250,000 Hz with totals of 2200 by 1125 gives 30 frames, but halving the lines to
  // 562.5 gives 60 fields per second.
  if (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE)
    lines /= 2;
  // Zero timings would make the division below meaningless.
  if (m.dot_clock == 0 || m.htotal == 0 || lines <= 0)
    return std::nullopt;
  return m.dot_clock / (double(m.htotal) * lines);
}

// The window's rectangle on the root window.
struct Rect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

std::optional<Rect> window_rect(const XConnection& x, xcb_window_t window) {
  xcb_connection_t* c = x.get();
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry)
    return std::nullopt;
  // Geometry is relative to the parent, which may be a window manager's frame, so the window's own
  // corner is translated to the root.
  Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, x.root(), 0, 0), nullptr));
  if (!at)
    return std::nullopt;
  return Rect{at->dst_x, at->dst_y, geometry->width, geometry->height};
}

// Length shared by two ranges: one from 0 to 100 and one from 60 to 200 share min(100, 200) -
// max(0, 60) = 40. Ranges that lie apart come out negative and become 0.
int64_t overlap(int64_t a, int64_t a_length, int64_t b, int64_t b_length) {
  return std::max<int64_t>(std::min(a + a_length, b + b_length) - std::max(a, b), 0);
}

// How far apart two ranges are; 0 when they touch or overlap.
int64_t gap(int64_t a, int64_t a_length, int64_t b, int64_t b_length) {
  return std::max<int64_t>({b - (a + a_length), a - (b + b_length), 0});
}

} // namespace

std::optional<uint32_t> refresh_rate(const XConnection& x, const Monitor& monitor) {
  if (monitor.outputs.empty())
    return std::nullopt;
  xcb_connection_t* c = x.get();
  // The "current" request returns what the server already knows, without probing the outputs
  // again.
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, x.root()), nullptr));
  if (!resources)
    return std::nullopt;
  const xcb_randr_mode_info_t* modes =
      xcb_randr_get_screen_resources_current_modes(resources.get());
  const int mode_count = xcb_randr_get_screen_resources_current_modes_length(resources.get());
  for (const uint32_t output : monitor.outputs) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
    if (!info || info->crtc == XCB_NONE)
      continue;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE)
      continue;
    for (int i = 0; i < mode_count; ++i) {
      if (modes[i].id != crtc->mode)
        continue;
      const auto rate = mode_rate(modes[i]);
      // The lower bound keeps the rounded rate from being 0, the upper one keeps it within 32
      // bits; 59.94 becomes 60.
      if (rate && *rate >= 0.5 && *rate < std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(std::lround(*rate));
      break;
    }
  }
  return std::nullopt;
}

std::optional<Monitor> monitor_of_window(const XConnection& x, const std::vector<Monitor>& monitors,
                                         xcb_window_t window) {
  const auto r = window_rect(x, window);
  if (!r || monitors.empty())
    return std::nullopt;
  const Monitor* best = nullptr;
  int64_t best_area = 0;
  for (const Monitor& m : monitors) {
    const int64_t area =
        overlap(r->x, r->width, m.x, m.width) * overlap(r->y, r->height, m.y, m.height);
    // Strictly greater, so of equal shares the first listed monitor wins, and a window that
    // overlaps none leaves `best` null.
    if (area > best_area) {
      best = &m;
      best_area = area;
    }
  }
  if (best)
    return *best;
  // On no monitor: the nearest one, by the squared distance between the rectangles.
  int64_t best_distance = 0;
  for (const Monitor& m : monitors) {
    const int64_t dx = gap(r->x, r->width, m.x, m.width);
    const int64_t dy = gap(r->y, r->height, m.y, m.height);
    const int64_t distance = dx * dx + dy * dy;
    // `!best` takes the first monitor whatever its distance, so `best` is set after the loop
    // because the list isn't empty.
    if (!best || distance < best_distance) {
      best = &m;
      best_distance = distance;
    }
  }
  return *best;
}

std::optional<uint32_t> source_refresh_rate(Target target, uint64_t handle) {
  auto x = XConnection::open();
  if (!x)
    return std::nullopt;
  auto monitors = list_monitors(*x);
  if (!monitors)
    return std::nullopt;
  const auto monitor = target == Target::Window
                           ? monitor_of_window(*x, *monitors, xcb_window_t(handle))
                           : find_monitor(*monitors, handle);
  return monitor ? refresh_rate(*x, *monitor) : std::nullopt;
}

} // namespace tarvi::capture
