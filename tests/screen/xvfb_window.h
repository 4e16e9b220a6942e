#pragma once
// A private X server with one top-level window that takes button presses, for the picture
// window tests: the picture window goes inside it, and the screen is read back once the GL
// side's picture has landed.
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace tarvi_test {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

class XvfbWindow : public ::testing::Test {
protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
    x = XDisplay::start(800, 600, server_arguments);
    ASSERT_TRUE(x);
    setenv("DISPLAY", x->name().toUtf8().constData(), 1);
    connection = xcb_connect(x->name().toUtf8().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    parent = xcb_generate_id(connection);
    const uint32_t values[] = {0x204060, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, parent, screen->root, 0, 0, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, parent);
    sync();
  }
  void TearDown() override {
    if (connection)
      xcb_disconnect(connection);
  }

  void sync() {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }

  // The screen's pixels in a rectangle, once two reads a little apart agree: the GL side puts
  // its picture through a connection of its own.
  std::vector<Rgb> read_back(int x0, int y0, int width, int height) {
    sync();
    QImage screen = x->grab();
    for (int tries = 0; tries < 40; ++tries) {
      QThread::msleep(25);
      QImage again = x->grab();
      const bool same = again == screen;
      screen = std::move(again);
      if (same)
        break;
    }
    std::vector<Rgb> out;
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        const QRgb c = screen.pixel(x0 + col, y0 + row);
        out.push_back({uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))});
      }
    return out;
  }

  static int largest_difference(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      worst = std::max(
          {worst, std::abs(a[i].r - b[i].r), std::abs(a[i].g - b[i].g), std::abs(a[i].b - b[i].b)});
    return worst;
  }

  std::vector<std::string> server_arguments; // given to Xvfb by SetUp
  std::unique_ptr<XDisplay> x;
  xcb_connection_t* connection = nullptr;
  xcb_window_t parent = 0;
};

} // namespace tarvi_test
