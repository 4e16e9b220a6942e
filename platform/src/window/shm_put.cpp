#include "platform/src/window/shm_put.h"

#include <algorithm>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace tarvi::window {

namespace {

template <typename T> struct Freed {
  T* p;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Whether pixels of `visual` at `depth` are 32-bit words with blue in the low byte, as the
// renderer's red, green, blue, alpha bytes become when red and blue change places.
bool packed_blue_green_red(xcb_connection_t* c, xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return false;
  bool format = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    format = format || (f.data->depth == depth && f.data->bits_per_pixel == 32);
  if (!format)
    return false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual)
          return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                 v.data->blue_mask == 0xff;
  return false;
}

void wait_for_server(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

Result<std::unique_ptr<ShmPut>> ShmPut::open(uint64_t window) {
  std::unique_ptr<ShmPut> s(new ShmPut);
  s->c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(s->c_))
    return fail("can't reach the X server");
  Freed<xcb_shm_query_version_reply_t> version{
      xcb_shm_query_version_reply(s->c_, xcb_shm_query_version(s->c_), nullptr)};
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(s->c_, &xcb_shm_id);
  if (!version || !shm || !shm->present)
    return fail("the X server has no shared memory");
  s->completion_ = static_cast<uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
  s->window_ = static_cast<uint32_t>(window);
  Freed<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
      s->c_, xcb_get_window_attributes(s->c_, s->window_), nullptr)};
  Freed<xcb_get_geometry_reply_t> geometry{
      xcb_get_geometry_reply(s->c_, xcb_get_geometry(s->c_, s->window_), nullptr)};
  if (!attributes || !geometry)
    return fail("the picture window is gone");
  s->depth_ = geometry->depth;
  if (!packed_blue_green_red(s->c_, attributes->visual, s->depth_))
    return fail("the window's pixels aren't 32-bit blue, green, red");
  s->gc_ = xcb_generate_id(s->c_);
  xcb_create_gc(s->c_, s->gc_, s->window_, 0, nullptr);
  // A server elsewhere answers the query but can't attach: try it at the window's size.
  if (!s->picture(std::max<uint32_t>(geometry->width, 1), std::max<uint32_t>(geometry->height, 1)))
    return fail("the X server can't share memory with this program");
  return s;
}

ShmPut::~ShmPut() {
  if (!c_)
    return;
  release();
  if (gc_)
    xcb_free_gc(c_, gc_);
  xcb_disconnect(c_);
}

void ShmPut::release() {
  if (segment_) {
    xcb_shm_detach(c_, segment_);
    wait_for_server(c_);
    segment_ = 0;
  }
  if (memory_)
    shmdt(memory_);
  memory_ = nullptr;
  size_ = 0;
  pending_ = false;
}

uint8_t* ShmPut::picture(uint32_t width, uint32_t height) {
  const size_t bytes = size_t(width) * height * 4;
  // The server tells when it has copied the last picture out of the segment; by the next one
  // it has nearly always done so, and asking it would wait behind its other clients.
  while (pending_) {
    xcb_generic_event_t* e = xcb_poll_for_event(c_);
    if (!e)
      e = xcb_wait_for_event(c_);
    if (!e) // the connection broke
      return nullptr;
    // An error (the window went, say) ends the put as well: no completion follows it.
    if (e->response_type == 0 || (e->response_type & 0x7f) == completion_)
      pending_ = false;
    std::free(e);
  }
  if (size_ >= bytes)
    return memory_;
  release();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return nullptr;
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const uint32_t segment = xcb_generate_id(c_);
  xcb_generic_error_t* e = xcb_request_check(c_, xcb_shm_attach_checked(c_, segment, id, 0));
  // Marked for removal once attached on both sides: it goes with the last detach.
  shmctl(id, IPC_RMID, nullptr);
  if (e) {
    std::free(e);
    shmdt(p);
    return nullptr;
  }
  segment_ = segment;
  memory_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  return memory_;
}

Result<> ShmPut::put(uint32_t width, uint32_t height) {
  if (!memory_ || size_t(width) * height * 4 > size_ || width > 0xffff || height > 0xffff)
    return fail("no picture to put");
  const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
  xcb_shm_put_image(c_, window_, gc_, w, h, 0, 0, w, h, 0, 0, depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                    segment_, 0); // with a completion event
  if (xcb_flush(c_) <= 0 || xcb_connection_has_error(c_))
    return fail("the X server is gone");
  pending_ = true;
  return {};
}

} // namespace tarvi::window
