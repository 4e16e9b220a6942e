#pragma once
// A connection to the X server of $DISPLAY over xcb, with the small helpers that capture and
// listing share: replies owned by a unique pointer, atoms by name, window properties.
#include "platform/src/error.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

namespace tarvi::capture {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// One property's value as the server gave it.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0; // 8, 16 or 32
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words() const; // for format 32
};

class XConnection {
public:
  // Connects to $DISPLAY (or `display` when given).
  static Result<XConnection> open(const char* display = nullptr);
  XConnection(XConnection&&) noexcept;
  XConnection& operator=(XConnection&&) noexcept;
  ~XConnection();

  xcb_connection_t* get() const { return connection_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  // The atom of the name, interned (made when missing); XCB_ATOM_NONE only on a failure.
  xcb_atom_t atom(std::string_view name) const;
  // The property, at most `max_words` 32-bit units of it; none when the window lacks it or is
  // gone.
  std::optional<Property> property(xcb_window_t window, xcb_atom_t property,
                                   uint32_t max_words = 16384) const;
  bool window_exists(xcb_window_t window) const;

private:
  XConnection(xcb_connection_t* c, xcb_screen_t* s) : connection_(c), screen_(s) {}
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

} // namespace tarvi::capture
