// tarvi-test-windows: top-level windows for the capture and listing tests, each drawn with a
// known pattern, with the window properties the tests ask for; optionally a tone played
// through PulseAudio from this process, so that its sound belongs to the windows' program.
//
//   tarvi-test-windows [--tone HZ] --window title=Notes,w=300,h=200[,x=..,y=..][,skip_taskbar]
//       [,hidden][,desktop=N][,pid=N][,type=utility|dock|desktop][,unmapped][,wm_name]
//       [,frame=L:R:T:B][,counter[,rate=R]] ...
//
// Prints "ready ID..." (the window ids in order) once every window is drawn, then takes lines
// on standard input: "resize I W H", "destroy I", "draw I", "quit"; answers "done" to each.
// The end of its input ends it, unless it was started with "--stay 1".
// Texel (x, y) of window i is blue x + 3i, green y, red x·y + i (each modulo 256). A `counter`
// window instead shows the moving counter picture of tests/support/counter_pattern.h, one
// counter value after the other at R pictures a second (59.9 unless given; at exactly 60 its
// phase against a 60/s capture would stay fixed); "draw" leaves it alone, "resize" gives it its
// new size together with its first picture at that size.
#include "tests/support/counter_window.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <pulse/simple.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct Spec {
  std::string title = "window";
  int x = 0, y = 0, w = 200, h = 150;
  bool skip_taskbar = false, hidden = false, unmapped = false, wm_name = false, counter = false;
  double rate = 59.9;
  long desktop = -1, pid = -2; // -2: this process
  std::string type;
  std::vector<uint32_t> frame;
};

Spec parse(const std::string& text) {
  Spec s;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq),
                      value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "title")
      s.title = value;
    else if (key == "x")
      s.x = std::stoi(value);
    else if (key == "y")
      s.y = std::stoi(value);
    else if (key == "w")
      s.w = std::stoi(value);
    else if (key == "h")
      s.h = std::stoi(value);
    else if (key == "skip_taskbar")
      s.skip_taskbar = true;
    else if (key == "hidden")
      s.hidden = true;
    else if (key == "unmapped")
      s.unmapped = true;
    else if (key == "wm_name")
      s.wm_name = true;
    else if (key == "counter")
      s.counter = true;
    else if (key == "rate")
      s.rate = std::stod(value);
    else if (key == "desktop")
      s.desktop = std::stol(value);
    else if (key == "pid")
      s.pid = std::stol(value);
    else if (key == "type")
      s.type = value;
    else if (key == "frame") {
      std::stringstream f(value);
      std::string n;
      while (std::getline(f, n, ':'))
        s.frame.push_back(uint32_t(std::stoul(n)));
    }
  }
  return s;
}

xcb_connection_t* c;
xcb_screen_t* screen;

xcb_atom_t atom(const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

struct Window {
  xcb_window_t id;
  int index, w, h;
  bool counting = false; // painted by `counter` instead of draw()
  std::shared_ptr<tarvi_test::counter::CounterPainter> counter;
};

void draw(const Window& win, xcb_gcontext_t gc) {
  const int band = std::max(1, 65536 / std::max(win.w, 1));
  std::vector<uint8_t> data;
  for (int top = 0; top < win.h; top += band) {
    const int rows = std::min(band, win.h - top);
    data.assign(size_t(win.w) * rows * 4, 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < win.w; ++x) {
        uint8_t* p = &data[(size_t(y) * win.w + x) * 4];
        p[0] = uint8_t(x + 3 * win.index);
        p[1] = uint8_t(top + y);
        p[2] = uint8_t(x * (top + y) + win.index);
      }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win.id, gc, win.w, rows, 0, top, 0, 24, data.size(),
                  data.data());
  }
  xcb_flush(c);
}

void tone(double hz, std::atomic<bool>& stop) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "tarvi-test-windows", PA_STREAM_PLAYBACK, nullptr, "tone",
                               &spec, nullptr, nullptr, &error);
  if (!s) {
    std::fprintf(stderr, "no tone: %d\n", error);
    return;
  }
  std::vector<float> block(480 * 2);
  uint64_t n = 0;
  while (!stop) {
    for (size_t i = 0; i < 480; ++i, ++n)
      block[i * 2] = block[i * 2 + 1] = float(0.3 * std::sin(2 * M_PI * hz * double(n) / 48000));
    if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &error) < 0)
      break;
  }
  pa_simple_free(s);
}

} // namespace

int main(int argc, char** argv) {
  std::vector<Spec> specs;
  double tone_hz = 0;
  bool stay = false; // started without a standard input: keep going until killed
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--window") == 0)
      specs.push_back(parse(argv[i + 1]));
    else if (std::strcmp(argv[i], "--tone") == 0)
      tone_hz = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--stay") == 0)
      stay = std::strcmp(argv[i + 1], "1") == 0;
  }
  std::atomic<bool> stop_tone{false};
  std::thread player;
  if (tone_hz > 0)
    player = std::thread([&] { tone(tone_hz, stop_tone); });

  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c))
    return 1;
  screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, 0, nullptr);
  const xcb_atom_t utf8 = atom("UTF8_STRING");

  std::vector<Window> windows;
  for (size_t i = 0; i < specs.size(); ++i) {
    const Spec& s = specs[i];
    Window win{xcb_generate_id(c), int(i), s.w, s.h};
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, 24, win.id, screen->root, int16_t(s.x), int16_t(s.y), uint16_t(s.w),
                      uint16_t(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (s.wm_name)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                          s.title.size(), s.title.data());
    else
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_WM_NAME"), utf8, 8,
                          s.title.size(), s.title.data());
    const uint32_t pid = s.pid == -2 ? uint32_t(getpid()) : uint32_t(s.pid);
    if (s.pid != -1)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                          32, 1, &pid);
    std::vector<xcb_atom_t> states;
    if (s.skip_taskbar)
      states.push_back(atom("_NET_WM_STATE_SKIP_TASKBAR"));
    if (s.hidden)
      states.push_back(atom("_NET_WM_STATE_HIDDEN"));
    if (!states.empty())
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                          32, states.size(), states.data());
    if (s.desktop >= 0) {
      const uint32_t d = uint32_t(s.desktop);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_WM_DESKTOP"),
                          XCB_ATOM_CARDINAL, 32, 1, &d);
    }
    if (!s.type.empty()) {
      std::string name = "_NET_WM_WINDOW_TYPE_";
      for (char ch : s.type)
        name += char(std::toupper(ch));
      const xcb_atom_t t = atom(name.c_str());
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_WM_WINDOW_TYPE"),
                          XCB_ATOM_ATOM, 32, 1, &t);
    }
    if (s.frame.size() == 4)
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, win.id, atom("_NET_FRAME_EXTENTS"),
                          XCB_ATOM_CARDINAL, 32, 4, s.frame.data());
    if (!s.unmapped)
      xcb_map_window(c, win.id);
    windows.push_back(win);
  }
  xcb_flush(c);
  for (Window& w : windows) {
    const Spec& s = specs[size_t(w.index)];
    if (s.counter) {
      w.counting = true;
      w.counter =
          std::make_shared<tarvi_test::counter::CounterPainter>(c, w.id, 24, w.w, w.h, s.rate);
      w.counter->paint_next();
    } else if (!s.unmapped) {
      draw(w, gc);
    }
  }
  // Everything drawn has reached the server once a round trip returns.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("ready");
  for (const Window& w : windows)
    std::printf(" %u", w.id);
  std::printf("\n");
  std::fflush(stdout);
  for (Window& w : windows)
    if (w.counter)
      w.counter->start();

  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::stringstream in(line);
      std::string what;
      int i = -1;
      in >> what >> i;
      if (what == "quit")
        break;
      if (i < 0 || size_t(i) >= windows.size()) {
        std::printf("done\n");
        std::fflush(stdout);
        continue;
      }
      Window& w = windows[size_t(i)];
      if (what == "resize" && w.counter) {
        in >> w.w >> w.h;
        w.counter->resize(w.w, w.h);
      } else if (what == "resize") {
        in >> w.w >> w.h;
        const uint32_t size[] = {uint32_t(w.w), uint32_t(w.h)};
        xcb_configure_window(c, w.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        draw(w, gc);
      } else if (what == "destroy") {
        w.counter.reset();
        xcb_destroy_window(c, w.id);
      } else if (what == "draw" && !w.counting) {
        draw(w, gc);
      }
      xcb_flush(c);
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      std::printf("done\n");
      std::fflush(stdout);
    }
    if (stay)
      return;
    stop_tone = true;
    std::_Exit(0);
  });
  // Redraw what the server asks for.
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7f) == XCB_EXPOSE) {
      auto* x = reinterpret_cast<xcb_expose_event_t*>(e);
      for (const Window& w : windows)
        if (w.id == x->window && x->count == 0 && !w.counting)
          draw(w, gc);
    }
    free(e);
  }
  stop_tone = true;
  if (player.joinable())
    player.join();
  reader.detach();
  return 0;
}
