/*
 * Captures a window or a monitor as textures that the caller pulls when told of a change. start()
 * sets up DAMAGE and size events on one connection and begins an event thread, which marks the
 * state dirty and calls `arrived`, holding calls back to keep the interval. The caller then uses
 * next(), which reads the pixels over the second connection into a free texture of the pool. The
 * mutex guards the dirty flag, the damage time and the source rectangle. Clearing the flag,
 * emptying the damage and reading must stay in that order, or a change could go unnoticed.
 */
#include "platform/src/capture/x_capture.h"

#include "platform/src/capture/monitors.h"
#include "platform/src/capture/shm_image.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>

namespace tarvi::capture {

using Clock = std::chrono::steady_clock;

struct XCapture::State {
  // Two connections: the event thread alone reads `x` (events, DAMAGE, RandR), the caller
  // alone uses `y` (pictures), so that neither thread's replies swallow the other's wake-ups.
  XConnection x;
  XConnection y;
  Target target;
  uint64_t handle;
  gpu::DeviceRef device;
  std::chrono::nanoseconds interval;
  std::function<void()> arrived;
  // Holds a reference to `y`, so it must be declared after it: it is built later and destroyed
  // earlier, while the connection can still carry its detach.
  ShmImage image{y};
  uint8_t damage_event = 0; // the first event code of DAMAGE
  uint8_t randr_event = 0;  // of RandR, for a monitor
  xcb_damage_damage_t damage = 0;
  xcb_pixmap_t pixmap = 0; // the window's off-screen picture, named after each resize
  int stop_fd = -1;
  int kick_fd = -1; // the caller took replies on `x`: queued events may wait
  std::thread events;

  // Written by the event thread, read by the caller; guarded by mutex.
  std::mutex mutex;
  bool dirty = true; // something new since the last picture (the first is always new)
  Clock::time_point damaged_at = Clock::now();
  int32_t source_x = 0, source_y = 0; // where the picture lies in the drawable
  uint32_t source_width = 1, source_height = 1;
  std::atomic<bool> closed{false};

  // The caller's side only. Three textures: one being read while the caller keeps the newest
  // picture read and its own user still holds the one before.
  gpu::TextureRef pool[3];
  uint32_t pool_width = 1, pool_height = 1;
  bool pixmap_stale = true;

  State(XConnection c, XConnection r, Target t, uint64_t h, gpu::DeviceRef d,
        std::chrono::nanoseconds i, std::function<void()> a)
      : x(std::move(c)), y(std::move(r)), target(t), handle(h), device(std::move(d)), interval(i),
        arrived(std::move(a)) {}

  // The thread has to be joined before its descriptors and the damage object go. Because of the
  // join this must not run on the event thread, so `arrived` must not destroy the capture.
  ~State() {
    if (events.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto n = write(stop_fd, &one, sizeof one);
      events.join();
    }
    if (stop_fd >= 0)
      close(stop_fd);
    if (kick_fd >= 0)
      close(kick_fd);
    if (damage)
      xcb_damage_destroy(x.get(), damage);
    if (pixmap)
      xcb_free_pixmap(y.get(), pixmap);
    if (target == Target::Window)
      xcb_composite_unredirect_window(y.get(), xcb_window_t(handle),
                                      XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(x.get());
    xcb_flush(y.get());
  }

  void run_events();
  void handle_event(const xcb_generic_event_t* e, Clock::time_point now, bool& signal);
  Result<void> make_pool(uint32_t w, uint32_t h);
};

namespace {

std::unexpected<Error> cannot(std::string why) {
  return std::unexpected(Error(std::move(why)).context("it can't be captured"));
}

// Waits for the server's answer to a checked request; true when it reported no error.
bool check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  std::free(e);
  return e == nullptr;
}

} // namespace

void XCapture::State::handle_event(const xcb_generic_event_t* e, Clock::time_point now,
                                   bool& signal) {
  // The top bit only marks events sent by a client with SendEvent, so it is dropped.
  const uint8_t type = e->response_type & 0x7f;
  std::lock_guard lock(mutex);
  if (damage_event && type == damage_event + XCB_DAMAGE_NOTIFY) {
    // Damage on top of a change not yet read keeps the earlier time: after damage at 3 ms and 9 ms
    // the age counts from 3.
    if (!dirty)
      damaged_at = now;
    dirty = true;
    signal = true;
    return;
  }
  if (type == XCB_CONFIGURE_NOTIFY && target == Target::Window) {
    const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
    if (c->window != handle)
      return;
    const uint32_t w = std::max<uint32_t>(c->width, 1), h = std::max<uint32_t>(c->height, 1);
    // The window's off-screen picture includes its border, so the contents start one border width
    // in from the left and the top.
    source_x = source_y = c->border_width;
    if (w != source_width || h != source_height) {
      source_width = w;
      source_height = h;
      dirty = true;
      damaged_at = now;
      signal = true;
    }
    return;
  }
  // Both events have the window at the same place, so one cast serves them. An unmapped window may
  // come back, so only destruction closes the capture.
  if ((type == XCB_DESTROY_NOTIFY || type == XCB_UNMAP_NOTIFY) && target == Target::Window) {
    const auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(e);
    if (d->window == handle && type == XCB_DESTROY_NOTIFY) {
      closed = true;
      signal = true;
    }
    return;
  }
  if (randr_event && type >= randr_event && type <= randr_event + XCB_RANDR_NOTIFY) {
    // Looks the monitor up afresh, as the event may concern another one. Events that arrive along
    // with these replies are queued by xcb and taken by the loop in run_events().
    auto monitors = list_monitors(x);
    auto found = monitors ? find_monitor(*monitors, handle) : std::nullopt;
    if (!found) {
      closed = true;
    } else {
      source_x = found->x;
      source_y = found->y;
      source_width = std::max<uint32_t>(found->width, 1);
      source_height = std::max<uint32_t>(found->height, 1);
      dirty = true;
    }
    signal = true;
  }
}

// Turns events into calls of `arrived`: the first at once, later ones held back by `pending` until
// the interval has passed. With 16 ms and a call at 0, damage at 5 waits 11 ms and is reported at
// 16, along with whatever came meanwhile.
void XCapture::State::run_events() {
  xcb_connection_t* c = x.get();
  Clock::time_point last_signal = Clock::now() - interval;
  bool pending = false, first_turn = true;
  for (;;) {
    int timeout = -1;
    if (pending) {
      const auto left = last_signal + interval - Clock::now();
      // Rounded up so that poll doesn't wake just before the time and spin; kept from going
      // negative, which would mean waiting without end.
      timeout =
          int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    // Events that came in with the replies of the start are already queued: take them first.
    if (!first_turn) {
      pollfd fds[3] = {
          {xcb_get_file_descriptor(c), POLLIN, 0}, {stop_fd, POLLIN, 0}, {kick_fd, POLLIN, 0}};
      poll(fds, 3, timeout);
      // Stopping wins over events still queued.
      if (fds[1].revents)
        return;
      if (fds[2].revents) {
        uint64_t count;
        [[maybe_unused]] auto n = read(kick_fd, &count, sizeof count);
      }
    }
    first_turn = false;
    const auto now = Clock::now();
    bool signal = false;
    // poll only sees the socket, not xcb's queue, so the queue is emptied completely before
    // waiting again.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      handle_event(e, now, signal);
      std::free(e);
    }
    xcb_flush(c);
    // A broken connection can bring no more events; `arrived` is called whatever the interval, so
    // that the caller can find closed() true.
    if (xcb_connection_has_error(c)) {
      closed = true;
      arrived();
      return;
    }
    if (signal)
      pending = true;
    if (pending && Clock::now() - last_signal >= interval) {
      pending = false;
      last_signal = Clock::now();
      arrived();
    }
  }
}

Result<void> XCapture::State::make_pool(uint32_t w, uint32_t h) {
  gpu::TextureDesc desc;
  desc.width = w;
  desc.height = h;
  desc.format = gpu::Format::Bgra8;
  desc.bind_flags = gpu::BIND_SHADER_RESOURCE;
  for (auto& t : pool) {
    auto made = device->create_texture(desc);
    if (!made)
      return std::unexpected(made.error());
    t = std::move(*made);
  }
  // Recorded only once all three textures exist, so after a failure next() still sees that the
  // size differs and tries again.
  pool_width = w;
  pool_height = h;
  return {};
}

// Prepares everything on the calling thread and starts the event thread last, so that an early
// return only has to let `State` clean up what was set so far.
Result<XCapture> XCapture::start(Target target, uint64_t handle, gpu::DeviceRef device,
                                 std::chrono::nanoseconds min_interval,
                                 std::function<void()> arrived) {
  auto connection = XConnection::open();
  if (!connection)
    return cannot(connection.error().text());
  auto requests = XConnection::open();
  if (!requests)
    return cannot(requests.error().text());
  xcb_connection_t* c = connection->get();
  xcb_connection_t* r = requests->get();
  auto s = std::make_unique<State>(std::move(*connection), std::move(*requests), target, handle,
                                   std::move(device), min_interval, std::move(arrived));
  const XConnection& x = s->x;

  const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
  if (!damage || !damage->present)
    return cannot("the X server lacks DAMAGE");
  Reply<xcb_damage_query_version_reply_t> dv(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  s->damage_event = damage->first_event;

  xcb_drawable_t watched = x.root();
  if (target == Target::Window) {
    const auto window = xcb_window_t(handle);
    Reply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!g)
      return fail("the window is gone");
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    if (!composite || !composite->present)
      return cannot("the X server lacks Composite");
    Reply<xcb_composite_query_version_reply_t> cv(
        xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)))
      return fail("the window is gone");
    // The window may have gone between the two requests; geometry again after the selection
    // means no destruction can slip by unseen.
    g.reset(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!g)
      return fail("the window is gone");
    if (!check(c,
               xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)))
      return cannot("the window can't be redirected");
    s->source_x = s->source_y = g->border_width;
    s->source_width = std::max<uint32_t>(g->width, 1);
    s->source_height = std::max<uint32_t>(g->height, 1);
    watched = window;
  } else {
    auto monitors = list_monitors(x);
    if (!monitors)
      return cannot(monitors.error().text());
    auto m = find_monitor(*monitors, handle);
    if (!m)
      return cannot("the monitor is gone");
    s->source_x = m->x;
    s->source_y = m->y;
    s->source_width = std::max<uint32_t>(m->width, 1);
    s->source_height = std::max<uint32_t>(m->height, 1);
    s->randr_event = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
    xcb_randr_select_input(c, x.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  }
  s->damage = xcb_generate_id(c);
  // NON_EMPTY sends one event when the damage goes from none to some, then stays silent until
  // next() empties it.
  if (!check(c,
             xcb_damage_create_checked(c, s->damage, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY))) {
    s->damage = 0;
    return target == Target::Window ? fail("the window is gone")
                                    : cannot("the screen can't be watched");
  }
  TRY_VOID(s->make_pool(s->source_width, s->source_height));
  s->stop_fd = eventfd(0, EFD_CLOEXEC);
  s->kick_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->stop_fd < 0 || s->kick_fd < 0)
    return cannot("no event descriptor");
  // `State` stays at its address on the heap when the XCapture is moved, so the thread can keep
  // this pointer.
  State* raw = s.get();
  // From here on `arrived` can be called on two threads: on this one just below, before the caller
  // has the capture, and on the event thread.
  s->events = std::thread([raw] { raw->run_events(); });
  // The first picture is there at once, as with a freshly started capture.
  raw->arrived();
  return XCapture(std::move(s));
}

XCapture::XCapture(std::unique_ptr<State> s) : state_(std::move(s)) {}
XCapture::XCapture(XCapture&&) noexcept = default;
XCapture& XCapture::operator=(XCapture&&) noexcept = default;
XCapture::~XCapture() = default;

bool XCapture::closed() const {
  return state_->closed;
}
uint32_t XCapture::width() const {
  return state_->pool_width;
}
uint32_t XCapture::height() const {
  return state_->pool_height;
}

// Empty means no picture now: nothing new, closed, a size just changed, no free texture, or a
// window without a pixmap. Apart from a window lost during the read, the dirty flag stays as it
// was, so a later call tries again.
Result<std::optional<Picture>> XCapture::next() {
  State& s = *state_;
  if (s.closed)
    return std::nullopt;
  int32_t sx, sy;
  uint32_t w, h;
  Clock::time_point damaged_at;
  {
    std::lock_guard lock(s.mutex);
    if (!s.dirty)
      return std::nullopt;
    sx = s.source_x;
    sy = s.source_y;
    w = s.source_width;
    h = s.source_height;
    damaged_at = s.damaged_at;
  }
  if (w != s.pool_width || h != s.pool_height) {
    // A new size: the pool takes it, and the next picture comes at it.
    TRY_VOID(s.make_pool(w, h));
    s.pixmap_stale = true;
    // The dirty flag is still set, so the call that this prompts finds the new size in place and
    // reads the picture.
    s.arrived();
    return std::nullopt;
  }
  gpu::TextureRef* free_texture = nullptr;
  // A count of 1 means only the pool holds the texture; a Picture given out holds another until
  // its user drops it.
  for (auto& t : s.pool)
    if (t.use_count() == 1)
      free_texture = &t;
  if (!free_texture)
    return std::nullopt;

  xcb_connection_t* c = s.y.get();
  xcb_drawable_t drawable = s.y.root();
  if (s.target == Target::Window) {
    if (s.pixmap_stale) {
      // The server gives a resized window a new pixmap, while the old name keeps the old one alive
      // until it is freed.
      if (s.pixmap)
        xcb_free_pixmap(c, s.pixmap);
      s.pixmap = xcb_generate_id(c);
      if (!check(c,
                 xcb_composite_name_window_pixmap_checked(c, xcb_window_t(s.handle), s.pixmap))) {
        // Not mapped (no picture yet) or gone; the events tell which.
        s.pixmap = 0;
        return std::nullopt;
      }
      s.pixmap_stale = false;
    }
    drawable = s.pixmap;
  }
  {
    // Cleared before the damage is emptied: the other way round could wipe out the flag set by a
    // change in between.
    std::lock_guard lock(s.mutex);
    s.dirty = false;
  }
  // The damage is repaired before the picture is read, so that whatever is drawn after the
  // read brings another notification. The round trip orders the repair before the read (they
  // travel on two connections); events it takes in wait in xcb's queue, so the event thread is
  // kicked to look there.
  xcb_connection_t* events = s.x.get();
  xcb_damage_subtract(events, s.damage, XCB_NONE, XCB_NONE);
  std::free(xcb_get_input_focus_reply(events, xcb_get_input_focus(events), nullptr));
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(s.kick_fd, &one, sizeof one);
  gpu::Plane plane = (*free_texture)->plane(0);
  auto read = s.image.read(drawable, int16_t(sx), int16_t(sy), uint16_t(w), uint16_t(h), plane.data,
                           plane.pitch);
  if (!read) {
    if (s.target == Target::Window && !s.y.window_exists(xcb_window_t(s.handle)))
      return std::nullopt;
    return std::unexpected(read.error());
  }
  // Time since `damaged_at`, kept between 0 and 1 s: 5 ms stays 5 ms, 3 s becomes 1 s.
  const auto age = std::clamp<std::chrono::nanoseconds>(
      Clock::now() - damaged_at, std::chrono::nanoseconds(0), std::chrono::seconds(1));
  return Picture{*free_texture, w, h, age};
}

// Opens a connection just for this question; false also when the server can't be reached or
// doesn't list its monitors.
bool source_exists(Target target, uint64_t handle) {
  auto x = XConnection::open();
  if (!x)
    return false;
  if (target == Target::Window)
    return x->window_exists(xcb_window_t(handle));
  auto monitors = list_monitors(*x);
  return monitors && find_monitor(*monitors, handle).has_value();
}

} // namespace tarvi::capture
