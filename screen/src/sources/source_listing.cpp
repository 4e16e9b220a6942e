/*
 * Gathers monitors and windows into one list, sends it, then makes and sends a picture for each
 * entry in list order. The X11 parts share one connection and the monitors found by the first
 * step, which the picture step uses to choose the monitor for a window. So the monitors part has
 * to run before the picture part.
 */
#include "screen/src/sources/source_listing.h"

#include "platform/src/capture/monitors.h"
#include "platform/src/capture/window_facts.h"
#include "platform/src/log.h"
#include "screen/src/sources/list_windows.h"
#include "screen/src/sources/monitor_entries.h"
#include "screen/src/sources/source_small_picture.h"

#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tarvi_screen::sources {

namespace {

std::string describe(const capture::CaptureSource& s) {
  return fmt::format("{} {}", s.kind == capture::CaptureSource::Kind::Window ? "window" : "screen",
                     s.handle);
}

// The monitor that shows most of the window (or the nearest, the first when none is known).
uint64_t monitor_of(const capture::CaptureSource& source,
                    const std::vector<tarvi::capture::Monitor>& monitors,
                    const tarvi::capture::XConnection* x) {
  // A screen source's handle already is its monitor. A window with no monitors known gives 0.
  if (source.kind == capture::CaptureSource::Kind::Screen || monitors.empty())
    return source.kind == capture::CaptureSource::Kind::Screen ? source.handle : 0;
  if (!x)
    return monitors.front().handle;
  xcb_connection_t* c = x->get();
  // Asks where the window's own top left corner lies on the root window. There is no reply when,
  // for example, the window has closed meanwhile.
  tarvi::capture::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, xcb_window_t(source.handle), x->root(), 0, 0), nullptr));
  if (!at)
    return monitors.front().handle;
  uint64_t best = monitors.front().handle;
  int64_t best_distance = INT64_MAX;
  for (const auto& m : monitors) {
    // How far that corner lies outside the monitor on this axis, 0 when within it. For a monitor
    // from 0 to 1920, a corner at 2000 gives 80 and one at -30 gives 30.
    const int64_t dx =
        std::max<int64_t>({m.x - at->dst_x, 0, at->dst_x - (m.x + int64_t(m.width))});
    const int64_t dy =
        std::max<int64_t>({m.y - at->dst_y, 0, at->dst_y - (m.y + int64_t(m.height))});
    // Squared distances order the same as real ones, so no root is needed. The strict comparison
    // keeps the earlier monitor on a tie.
    if (dx * dx + dy * dy < best_distance) {
      best_distance = dx * dx + dy * dy;
      best = m.handle;
    }
  }
  return best;
}

} // namespace

ListingParts x11_listing_parts() {
  // One connection for the listing's questions; captures open their own.
  auto x = std::make_shared<std::optional<tarvi::capture::XConnection>>();
  // Tried once only. If it fails the optional stays empty: the monitors part then reports an error
  // and the windows part gives an empty list.
  if (auto opened = tarvi::capture::XConnection::open())
    x->emplace(std::move(*opened));
  // Held by shared pointer because the lambdas outlive this function and one fills what another
  // reads.
  auto monitors = std::make_shared<std::vector<tarvi::capture::Monitor>>();
  ListingParts parts;
  parts.monitors = [x, monitors]() -> tarvi::Result<std::vector<SourceEntry>> {
    if (!*x)
      return tarvi::fail("can't reach the X server");
    TRY(listed, tarvi::capture::list_monitors(**x));
    *monitors = listed;
    // The copy kept above stays in the order the monitors were listed, not the left-to-right order
    // of the entries.
    return monitor_entries(std::move(listed));
  };
  parts.windows = [x] {
    if (!*x)
      return std::vector<SourceEntry>{};
    return list_windows(tarvi::capture::list_window_facts(**x), uint32_t(getpid()), program_name);
  };
  parts.picture = [x, monitors](const SourceEntry& e) {
    return make_small_picture(e.source, monitor_of(e.source, *monitors, *x ? &**x : nullptr));
  };
  return parts;
}

void run_source_listing(const std::function<bool(SourceMessage)>& send,
                        const std::function<bool()>& wanted, const ListingParts& parts) {
  auto log = tarvi::log::target("tarvi_screen::sources");
  std::vector<SourceEntry> entries;
  // A failure here costs only the screens; the windows are still listed.
  if (auto monitors = parts.monitors())
    entries = std::move(*monitors);
  else
    log->warn("can't list the screens: {}", monitors.error().text());
  for (auto& w : parts.windows())
    entries.push_back(std::move(w));
  // Sends a copy, as the loop below still needs the entries.
  if (!send(SourceList{entries}))
    return;
  for (const SourceEntry& e : entries) {
    auto picture = parts.picture(e);
    if (picture) {
      if (!send(std::move(*picture)))
        return;
      continue;
    }
    log->debug("no small picture: {} {}", picture.error().text(),
               tarvi::log::field("target", describe(e.source)));
    // After a failed picture nothing was sent that could show the receiver is gone, so it is asked
    // here before the next capture starts.
    if (!wanted())
      return;
  }
}

} // namespace tarvi_screen::sources
