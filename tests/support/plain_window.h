#pragma once
// A top-level window made straight through xcb, with a title (WM_NAME) and nothing else: no
// _NET_WM_PID, as many X programs leave it, so nothing tells which process made it.
#include <cstring>
#include <string>
#include <xcb/xcb.h>

namespace tarvi_test {

class PlainWindow {
public:
  // On the display named `display`; check `ok()`.
  PlainWindow(const std::string& display, const std::string& title, uint16_t width, uint16_t height,
              uint32_t colour = 0x3060a0) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
      return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    id_ = xcb_generate_id(connection_);
    const uint32_t values[] = {colour};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, 20, 20, width, height,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, uint32_t(title.size()), title.data());
    xcb_map_window(connection_, id_);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  ~PlainWindow() {
    if (connection_)
      xcb_disconnect(connection_);
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  bool ok() const { return connection_ && !xcb_connection_has_error(connection_) && id_ != 0; }
  uint32_t id() const { return id_; }

private:
  xcb_connection_t* connection_ = nullptr;
  uint32_t id_ = 0;
};

} // namespace tarvi_test
