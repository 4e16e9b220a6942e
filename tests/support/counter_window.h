#pragma once
// Paints the counter picture (counter_pattern.h) into an X window at a steady rate, one counter
// value after the other. The texture lives in a server-side pixmap a period taller than the
// window; each picture is put together in a second pixmap and copied onto the window in one
// request, so nothing reading the window (a capture) ever sees half a picture. A resize holds
// the server while the window changes size and its first picture at the new size is painted.
#include "tests/support/counter_pattern.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace tarvi_test::counter {

class CounterPainter {
public:
  using Clock = std::chrono::steady_clock;

  // Paints into `window` (depth `depth`) on `c`, which may be shared with other threads; `keep`
  // remembers when each picture reached the server.
  CounterPainter(xcb_connection_t* c, xcb_window_t window, uint8_t depth, int width, int height,
                 double rate, bool keep = false)
      : c_(c), window_(window), depth_(depth), width_(width), height_(height), rate_(rate),
        keep_(keep) {
    for (auto* gc : {&copy_, &one_, &zero_, &box_}) {
      *gc = xcb_generate_id(c_);
      xcb_create_gc(c_, *gc, window_, 0, nullptr);
    }
    const uint32_t colours[] = {ONE_COLOUR, ZERO_COLOUR, BOX_COLOUR};
    const xcb_gcontext_t gcs[] = {one_, zero_, box_};
    for (int i = 0; i < 3; ++i)
      xcb_change_gc(c_, gcs[i], XCB_GC_FOREGROUND, &colours[i]);
    // The window keeps its old texels until the next picture instead of flashing a background.
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXMAP, &none);
    std::lock_guard lock(mutex_);
    build();
  }
  ~CounterPainter() {
    stop();
    std::lock_guard lock(mutex_);
    release();
    for (auto gc : {copy_, one_, zero_, box_})
      xcb_free_gc(c_, gc);
    xcb_flush(c_);
  }
  CounterPainter(const CounterPainter&) = delete;
  CounterPainter& operator=(const CounterPainter&) = delete;

  // Paints the next counter value now.
  void paint_next() {
    std::lock_guard lock(mutex_);
    paint(next_++);
  }

  // Paints one picture every 1/rate seconds on a thread of its own; a late picture moves the
  // schedule rather than bunching the ones after it.
  void start() {
    painter_ = std::thread([this] {
      const auto period = std::chrono::nanoseconds(int64_t(1e9 / rate_));
      auto next = Clock::now();
      while (!stop_) {
        std::this_thread::sleep_until(next);
        next += period;
        if (Clock::now() > next + period)
          next = Clock::now();
        paint_next();
      }
    });
  }
  void stop() {
    stop_ = true;
    if (painter_.joinable())
      painter_.join();
  }

  // Gives the window its new size together with its first picture at that size.
  void resize(int width, int height) {
    std::lock_guard lock(mutex_);
    xcb_grab_server(c_);
    const uint32_t size[] = {uint32_t(width), uint32_t(height)};
    xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    release();
    width_ = width, height_ = height;
    build();
    paint(next_++);
    xcb_ungrab_server(c_);
    round_trip();
  }

  // Each counter value painted and when the server had it (when kept).
  std::vector<std::pair<uint32_t, Clock::time_point>> painted() {
    std::lock_guard lock(mutex_);
    return painted_;
  }

private:
  void round_trip() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // The texture pixmap, PERIOD rows taller than the window, and the picture's pixmap.
  void build() {
    texture_ = xcb_generate_id(c_);
    frame_ = xcb_generate_id(c_);
    const int rows = height_ + PERIOD;
    xcb_create_pixmap(c_, depth_, texture_, window_, uint16_t(width_), uint16_t(rows));
    xcb_create_pixmap(c_, depth_, frame_, window_, uint16_t(width_), uint16_t(height_));
    const int band = std::max(1, 65536 / std::max(width_, 1));
    std::vector<uint8_t> data;
    for (int top = 0; top < rows; top += band) {
      const int n = std::min(band, rows - top);
      data.assign(size_t(width_) * n * 4, 0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < width_; ++x)
          texture(x, (top + y) % PERIOD, &data[(size_t(y) * width_ + x) * 4]);
      xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, texture_, copy_, uint16_t(width_), uint16_t(n),
                    0, int16_t(top), 0, depth_, uint32_t(data.size()), data.data());
    }
  }
  void release() {
    xcb_free_pixmap(c_, texture_);
    xcb_free_pixmap(c_, frame_);
  }

  void paint(uint32_t n) {
    const Geometry g = geometry(n, width_, height_);
    xcb_copy_area(c_, texture_, frame_, copy_, 0, int16_t(g.offset), 0, 0, uint16_t(width_),
                  uint16_t(height_));
    const xcb_rectangle_t box{int16_t(g.box_x), int16_t(g.box_y), uint16_t(g.box_width),
                              uint16_t(g.box_height)};
    xcb_poly_fill_rectangle(c_, frame_, box_, 1, &box);
    std::vector<xcb_rectangle_t> ones, zeros;
    for (int i = 0; i < BITS; ++i)
      for (int row = 0; row < 2; ++row) {
        const xcb_rectangle_t r{int16_t(i * g.block_width), int16_t(row * g.block_height),
                                uint16_t(g.block_width), uint16_t(g.block_height)};
        (bit(n, i) != (row == 1) ? ones : zeros).push_back(r);
      }
    xcb_poly_fill_rectangle(c_, frame_, one_, uint32_t(ones.size()), ones.data());
    xcb_poly_fill_rectangle(c_, frame_, zero_, uint32_t(zeros.size()), zeros.data());
    xcb_copy_area(c_, frame_, window_, copy_, 0, 0, 0, 0, uint16_t(width_), uint16_t(height_));
    round_trip();
    if (keep_)
      painted_.emplace_back(n, Clock::now());
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  uint8_t depth_;
  int width_, height_;
  double rate_;
  bool keep_;
  xcb_gcontext_t copy_, one_, zero_, box_;
  xcb_pixmap_t texture_ = 0, frame_ = 0;
  uint32_t next_ = 0;
  std::mutex mutex_; // guards the pixmaps, the size, next_ and painted_
  std::vector<std::pair<uint32_t, Clock::time_point>> painted_;
  std::thread painter_;
  std::atomic<bool> stop_{false};
};

} // namespace tarvi_test::counter
