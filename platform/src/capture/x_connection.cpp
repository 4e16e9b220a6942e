/*
 * Opens an xcb connection, finds the screen it names and answers small queries over it. Each query
 * sends its request and blocks for the reply at once, one round trip apiece; a server error shows
 * up as a null reply. The screen pointer lies in the connection's setup data, so it dies with the
 * disconnect.
 */
#include "platform/src/capture/x_connection.h"

#include <cstring>
#include <utility>

namespace tarvi::capture {

// Trailing bytes short of a full word are dropped: 10 bytes give 2 words.
std::vector<uint32_t> Property::words() const {
  std::vector<uint32_t> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

Result<XConnection> XConnection::open(const char* display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  // xcb_connect returns an object even on failure, and that too must be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail("can't reach the X server");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Each step lowers `rem`: with one screen, number 1 ends at 0 and fails below.
  for (int i = 0; i < screen_number && it.rem; ++i)
    xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return fail("the X server has no such screen");
  }
  return XConnection(c, it.data);
}

// The null left behind keeps the moved-from destructor from disconnecting again.
XConnection::XConnection(XConnection&& o) noexcept
    : connection_(std::exchange(o.connection_, nullptr)), screen_(o.screen_) {}

XConnection& XConnection::operator=(XConnection&& o) noexcept {
  if (this != &o) {
    if (connection_)
      xcb_disconnect(connection_);
    connection_ = std::exchange(o.connection_, nullptr);
    screen_ = o.screen_;
  }
  return *this;
}

XConnection::~XConnection() {
  if (connection_)
    xcb_disconnect(connection_);
}

xcb_atom_t XConnection::atom(std::string_view name) const {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<Property> XConnection::property(xcb_window_t window, xcb_atom_t name,
                                              uint32_t max_words) const {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, max_words),
      nullptr));
  // A missing property still gets a reply, of type None; a vanished window gives an error.
  if (!r || r->type == XCB_ATOM_NONE)
    return std::nullopt;
  Property p;
  p.type = r->type;
  p.format = r->format;
  const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
  const int length = xcb_get_property_value_length(r.get());
  p.bytes.assign(data, data + std::max(length, 0));
  return p;
}

bool XConnection::window_exists(xcb_window_t window) const {
  Reply<xcb_get_window_attributes_reply_t> r(xcb_get_window_attributes_reply(
      connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return r != nullptr;
}

} // namespace tarvi::capture
