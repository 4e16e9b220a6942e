// Glass to glass: a window in this process paints a frame counter at 59.9 pictures a second
// (at exactly 60 the phase against the capture would stay fixed for a whole run), alice shares
// it through the real test server on loopback, bob watches it into a picture window on the same
// X server, and a reader polls bob's picture window and decodes the counter. Latency is from the
// moment the server has the painted counter to the first read that shows it.
//
// The time of each hop comes from the picture probe: where each picture was when (captured,
// coded, sent, arrived, taken by the decoder, decoded, shown), tied to the counter it carries.
//
//   bin/bench_glass_to_glass_bench --benchmark_counters_tabular=true
//   TARVI_G2G_SECONDS sets the measured time (default 60); TARVI_G2G_DUMP names a file that gets
//   one line per shown picture with the time of each step.
#include "client/src/core/command.h"
#include "common/src/video/picture_probe.h"
#include "platform/src/window/picture_window.h"
#include "tests/client/session_harness.h"
#include "tests/support/child_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <poll.h>
#include <xcb/xcb.h>

namespace {

using namespace tarvi_client::net::testing;
using namespace std::chrono_literals;
using tarvi_client::app::Command;
using tarvi_client::app::Event;
using tarvi_common::video::PictureStep;
using tarvi_screen::watch::WatchStatus;
using Clock = std::chrono::steady_clock;

// The counter: 16 bits left to right as blocks, and under them the same bits inverted, so that
// a read caught between two pictures (or a damaged picture) does not decode.
constexpr int bits = 16, block = 48;

void round_trip(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Xvfb on a display number it picks itself; it ends with this process, also when the bench is
// killed.
class PrivateX {
public:
  static std::unique_ptr<PrivateX> start(int width, int height) {
    int out[2];
    if (::pipe(out) != 0)
      return nullptr;
    std::unique_ptr<PrivateX> x(new PrivateX);
    x->pid_ = tarvi_test::spawn_child({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                       std::to_string(width) + "x" + std::to_string(height) + "x24",
                                       "-nolisten", "tcp", "-noreset"},
                                      out[1]);
    ::close(out[1]);
    std::string number;
    pollfd p{out[0], POLLIN, 0};
    char ch = 0;
    while (x->pid_ > 0 && ::poll(&p, 1, 10'000) == 1 && ::read(out[0], &ch, 1) == 1 && ch != '\n')
      number += ch;
    ::close(out[0]);
    if (number.empty())
      return nullptr;
    x->name_ = ":" + number;
    return x;
  }
  ~PrivateX() {
    if (pid_ > 0)
      tarvi_test::end_child(pid_);
  }
  const std::string& name() const { return name_; }

private:
  PrivateX() = default;
  pid_t pid_ = -1;
  std::string name_;
};

// Paints the shared window: a grey field with a bar that moves (so the coder has motion to
// carry), and the counter blocks. Remembers when each counter value reached the server.
class CounterWindow {
public:
  CounterWindow(const char* display, int width, int height) : width_(width), height_(height) {
    c_ = xcb_connect(display, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    const uint32_t values[] = {0x808080};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const char title[] = "Counter";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(c_, window_);
    for (auto* gc : {&white_, &black_, &grey_, &bar_}) {
      *gc = xcb_generate_id(c_);
      xcb_create_gc(c_, *gc, window_, 0, nullptr);
    }
    const uint32_t colours[] = {0xffffff, 0x000000, 0x808080, 0x3070c0};
    const xcb_gcontext_t gcs[] = {white_, black_, grey_, bar_};
    for (int i = 0; i < 4; ++i)
      xcb_change_gc(c_, gcs[i], XCB_GC_FOREGROUND, &colours[i]);
    round_trip(c_);
  }
  ~CounterWindow() {
    stop();
    xcb_disconnect(c_);
  }
  uint32_t id() const { return window_; }

  void start() {
    painter_ = std::thread([this] {
      const auto period = std::chrono::nanoseconds(int64_t(1e9 / 59.9));
      auto next = Clock::now();
      for (uint32_t n = 0; !stop_; ++n) {
        std::this_thread::sleep_until(next);
        next += period;
        paint(n & 0xffff);
        round_trip(c_);
        std::lock_guard lock(mutex_);
        painted_.emplace_back(n, Clock::now());
      }
    });
  }
  void stop() {
    stop_ = true;
    if (painter_.joinable())
      painter_.join();
  }
  std::vector<std::pair<uint32_t, Clock::time_point>> painted() {
    std::lock_guard lock(mutex_);
    return painted_;
  }

private:
  void paint(uint32_t n) {
    const int bar_x = int((n * 8) % uint32_t(width_ - 200));
    const xcb_rectangle_t field{0, int16_t(2 * block), uint16_t(width_),
                                uint16_t(height_ - 2 * block)};
    xcb_poly_fill_rectangle(c_, window_, grey_, 1, &field);
    const xcb_rectangle_t bar{int16_t(bar_x), int16_t(2 * block), 200,
                              uint16_t(height_ - 2 * block)};
    xcb_poly_fill_rectangle(c_, window_, bar_, 1, &bar);
    for (int i = 0; i < bits; ++i) {
      const bool one = (n >> (bits - 1 - i)) & 1;
      const xcb_rectangle_t top{int16_t(i * block), 0, block, block};
      const xcb_rectangle_t under{int16_t(i * block), block, block, block};
      xcb_poly_fill_rectangle(c_, window_, one ? white_ : black_, 1, &top);
      xcb_poly_fill_rectangle(c_, window_, one ? black_ : white_, 1, &under);
    }
    xcb_flush(c_);
  }

  int width_, height_;
  xcb_connection_t* c_;
  xcb_window_t window_;
  xcb_gcontext_t white_, black_, grey_, bar_;
  std::thread painter_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, Clock::time_point>> painted_;
};

// Polls the screen where bob's picture is and remembers when each counter value first showed.
class CounterReader {
public:
  CounterReader(const char* display, int x, int y) : x_(x), y_(y) {
    c_ = xcb_connect(display, nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~CounterReader() {
    stop();
    xcb_disconnect(c_);
  }
  void start() {
    reader_ = std::thread([this] {
      std::optional<uint32_t> last;
      while (!stop_) {
        auto value = read();
        const auto now = Clock::now();
        ++reads_;
        if (value && value != last) {
          std::lock_guard lock(mutex_);
          shown_.emplace_back(*value, now);
          last = value;
        }
        // A quarter of a millisecond between reads: fine enough, and the X server (and the
        // processor) stay free for what is measured.
        std::this_thread::sleep_until(now + 250us);
      }
    });
  }
  void stop() {
    stop_ = true;
    if (reader_.joinable())
      reader_.join();
  }
  std::vector<std::pair<uint32_t, Clock::time_point>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  uint64_t reads() const { return reads_; }

private:
  // One row through the middle of the blocks and one through the inverted blocks beneath: a
  // few kilobytes a read, so that the reads keep the X server (which also carries the capture
  // and the showing) nearly free. A picture that lands between the two rows fails the check.
  std::optional<uint32_t> read() {
    const int w = bits * block;
    auto row = [&](int y) {
      return xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x_), int16_t(y_ + y),
                           uint16_t(w), 1, ~0u);
    };
    const auto top_cookie = row(block / 2), under_cookie = row(block + block / 2);
    auto* top = xcb_get_image_reply(c_, top_cookie, nullptr);
    auto* under = xcb_get_image_reply(c_, under_cookie, nullptr);
    std::optional<uint32_t> value;
    if (top && under) {
      auto bright = [](const uint8_t* p, int bx) {
        const uint8_t* q = p + size_t(bx) * 4; // blue, green, red, spare
        return q[0] + q[1] + q[2] > 3 * 128;
      };
      const uint8_t* t = xcb_get_image_data(top);
      const uint8_t* u = xcb_get_image_data(under);
      uint32_t v = 0;
      bool ok = true;
      for (int i = 0; i < bits && ok; ++i) {
        const int cx = i * block + block / 2;
        const bool one = bright(t, cx);
        ok = one != bright(u, cx);
        v = v << 1 | uint32_t(one);
      }
      if (ok)
        value = v;
    }
    std::free(top);
    std::free(under);
    return value;
  }

  int x_, y_;
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reads_{0};
  std::mutex mutex_;
  std::vector<std::pair<uint32_t, Clock::time_point>> shown_;
};

// What the picture probe told, from the sharing, session and watch threads.
struct StepNote {
  PictureStep step;
  uint32_t picture;
  Clock::time_point at;
};
std::mutex noted_mutex;
std::vector<StepNote> noted;

void note_step(PictureStep step, uint32_t picture, Clock::time_point at) {
  std::lock_guard lock(noted_mutex);
  noted.push_back({step, picture, at});
}

std::vector<StepNote> take_noted() {
  std::lock_guard lock(noted_mutex);
  return std::exchange(noted, {});
}

constexpr size_t step_count = 7;
constexpr std::array<const char*, step_count> hop_names = {
    "capture", "coding", "shards", "network", "rebuild", "decoding", "presentation"};

// One picture's way: when each step was; a step noted twice keeps its first time, except the
// capture, where a later frame replaces one not coded yet.
using Steps = std::array<std::optional<Clock::time_point>, step_count>;

std::map<uint32_t, Steps> steps_by_picture(const std::vector<StepNote>& notes) {
  std::map<uint32_t, Steps> out;
  for (const StepNote& n : notes) {
    auto& at = out[n.picture][size_t(n.step)];
    if (!at || n.step == PictureStep::Captured)
      at = n.at;
  }
  return out;
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct Figures {
  std::vector<double> latency;
  size_t considered = 0, never = 0;
  std::array<std::vector<double>, step_count> hops; // per shown picture tied to its counter
  std::vector<double> on_screen;                    // from the swap to the read that saw it
};

using Timeline = std::vector<std::pair<uint32_t, Clock::time_point>>;

// The first read of counter `value` from `at` on, within 2 s.
std::optional<Clock::time_point> first_seen(const Timeline& seen, uint32_t value,
                                            Clock::time_point at) {
  auto i = std::lower_bound(seen.begin(), seen.end(), at,
                            [](const auto& s, Clock::time_point t) { return s.second < t; });
  for (; i != seen.end() && i->second < at + 2s; ++i)
    if (i->first == value)
      return i->second;
  return std::nullopt;
}

Figures figures_of(const Timeline& painted, const Timeline& seen,
                   const std::map<uint32_t, Steps>& steps, Clock::time_point from,
                   Clock::time_point to, std::FILE* dump) {
  Figures f;
  // Latency of each painted counter inside the measured time (less the last half second,
  // which may still be on its way), and the share never shown.
  for (const auto& [n, at] : painted) {
    if (at < from || at > to - 500ms)
      continue;
    ++f.considered;
    if (auto s = first_seen(seen, n & 0xffff, at))
      f.latency.push_back(ms(*s - at));
    else
      ++f.never;
  }
  // Each shown picture carries the counter painted last before it was captured; the first
  // picture that showed a counter gives its hops.
  std::map<uint32_t, bool> counted;
  for (const auto& [number, s] : steps) {
    if (!s[0] || !s[size_t(PictureStep::Shown)] || *s[0] < from || *s[0] > to - 500ms)
      continue;
    auto p = std::upper_bound(painted.begin(), painted.end(), *s[0],
                              [](Clock::time_point t, const auto& e) { return t < e.second; });
    if (p == painted.begin())
      continue;
    --p;
    if (std::exchange(counted[p->first], true))
      continue;
    const auto shown_at = first_seen(seen, p->first & 0xffff, p->second);
    if (!shown_at || std::any_of(s.begin(), s.end(), [](const auto& t) { return !t; }))
      continue;
    std::array<Clock::time_point, step_count + 1> t;
    t[0] = p->second;
    for (size_t k = 0; k < step_count; ++k)
      t[k + 1] = *s[k];
    // The presentation runs from the decoder's picture to the read that saw it, past the swap.
    t[step_count] = *shown_at;
    for (size_t k = 0; k < step_count; ++k)
      f.hops[k].push_back(ms(t[k + 1] - t[k]));
    f.on_screen.push_back(ms(*shown_at - *s[size_t(PictureStep::Shown)]));
    if (dump) {
      std::fprintf(dump, "%u %u", number, p->first);
      for (size_t k = 0; k <= step_count; ++k)
        std::fprintf(dump, " %.3f", ms(t[k] - t[0]));
      std::fprintf(dump, " %.3f\n", ms(*s[size_t(PictureStep::Shown)] - t[0]));
    }
  }
  return f;
}

void BM_GlassToGlass(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const char* seconds_text = std::getenv("TARVI_G2G_SECONDS");
  const auto measured = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 60);
  // The shared window on top, bob's picture under it at 1:1.
  auto x = PrivateX::start(width, 2 * height);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const char* display = x->name().c_str();
  setenv("DISPLAY", display, 1);
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c)) {
    state.SkipWithError("can't reach Xvfb");
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t parent = xcb_generate_id(c);
  const uint32_t values[] = {0x204060};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, parent, screen->root, 0, int16_t(height),
                    uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, parent);
  round_trip(c);

  CounterWindow counter(display, width, height);
  counter.start();

  TestServer server({"--sign-up-password", "letmein"});
  TestClient alice, bob;
  auto alice_welcome = alice.log_in(server, sign_up("alice"));
  auto bob_welcome = bob.log_in(server, sign_up("bob"));
  if (!alice_welcome || !bob_welcome) {
    state.SkipWithError("log-in failed");
    return;
  }
  alice.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
  bob.send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
  const uint32_t bitrate = width >= 1920 ? 8'000'000 : 5'000'000;
  alice.send(Command::Share{{tarvi_screen::capture::CaptureSource::Kind::Window, counter.id()},
                            "Counter",
                            60,
                            bitrate,
                            false});
  std::this_thread::sleep_for(500ms);

  auto picture = tarvi::window::PictureWindow::create(parent);
  if (!picture) {
    state.SkipWithError(picture.error().text().c_str());
    return;
  }
  (*picture)->place(0, 0, width, height);
  auto stage = std::make_shared<tarvi_screen::watch::StageShared>();
  const auto w = uint32_t(width), h = uint32_t(height);
  stage->placement = {true, 0, 0, w, h, w, h};
  take_noted();
  tarvi_common::video::set_picture_probe(note_step);
  bob.send(Command::Watch{stage, (*picture)->handle(), {}, false, alice_welcome->my_peer});

  CounterReader reader(display, 0, height);
  reader.start();

  // Warm up (devices open, first key picture), then measure; bob's statistics are kept.
  std::vector<WatchStatus::Statistics> statistics;
  std::string failed;
  auto drain = [&](Clock::time_point until) {
    while (Clock::now() < until) {
      auto event = bob.next(200ms);
      if (!event)
        continue;
      if (auto* w = std::get_if<Event::Watching>(&event->value)) {
        if (auto* s = std::get_if<WatchStatus::Statistics>(&w->status.value))
          statistics.push_back(*s);
        if (auto* f = std::get_if<WatchStatus::Failed>(&w->status.value))
          failed = f->text;
      }
    }
  };
  drain(Clock::now() + 5s);
  const auto from = Clock::now();
  statistics.clear();
  for (auto _ : state) {
    drain(from + measured);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  reader.stop();
  counter.stop();
  alice.send(Command::StopSharing{});
  bob.send(Command::StopWatching{});
  tarvi_common::video::set_picture_probe(nullptr);
  if (!failed.empty())
    state.SkipWithError(("watching failed: " + failed).c_str());

  std::FILE* dump = nullptr;
  if (const char* path = std::getenv("TARVI_G2G_DUMP"))
    dump = std::fopen(path, "w");
  const Figures f =
      figures_of(counter.painted(), reader.shown(), steps_by_picture(take_noted()), from, to, dump);
  if (dump)
    std::fclose(dump);
  state.counters["p50_ms"] = percentile(f.latency, 0.50);
  state.counters["p95_ms"] = percentile(f.latency, 0.95);
  state.counters["min_ms"] = percentile(f.latency, 0);
  state.counters["never_shown_pct"] =
      f.considered ? 100.0 * double(f.never) / double(f.considered) : 0;
  state.counters["painted"] = double(f.considered);
  state.counters["reads_per_s"] =
      double(reader.reads()) / std::chrono::duration<double>(to - from).count();
  // Each hop's p50 and p95 over the pictures tied to a counter; the label names the hop with
  // the largest p50.
  size_t most = 0;
  for (size_t k = 0; k < step_count; ++k) {
    state.counters[std::string(hop_names[k]) + "_p50"] = percentile(f.hops[k], 0.50);
    state.counters[std::string(hop_names[k]) + "_p95"] = percentile(f.hops[k], 0.95);
    if (percentile(f.hops[k], 0.50) > percentile(f.hops[most], 0.50))
      most = k;
  }
  state.counters["after_swap_p50"] = percentile(f.on_screen, 0.50);
  state.counters["hop_pictures"] = double(f.hops[0].size());
  state.SetLabel(std::string("most: ") + hop_names[most]);
  double fps = 0, delay = 0;
  int delays = 0;
  for (const auto& s : statistics) {
    fps += s.fps;
    if (s.delay) {
      delay += double(s.delay->count()) / 1000.0;
      ++delays;
    }
  }
  state.counters["watch_fps"] = statistics.empty() ? 0 : fps / double(statistics.size());
  state.counters["watch_delay_ms"] = delays ? delay / delays : -1;
  // The picture window goes before its parent, which goes with this connection.
  picture->reset();
  xcb_disconnect(c);
}

} // namespace

BENCHMARK(BM_GlassToGlass)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
