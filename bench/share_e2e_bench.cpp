// A share end to end: a window in this process paints the counter picture at 59.9 pictures a
// second (tests/support/counter_window.h), alice shares it at 60 pictures a second through the
// real test server on loopback, and one viewer of the tests (the project's reception and
// libavcodec) watches at the best quality. Each picture the viewer rebuilds is decoded and its
// counter tells which painted picture it is; the latency runs from the moment the X server had
// the painted picture to the moment the viewer had all its shards (the share's own timing
// datagrams carry no capture times, so the paint time stands for the capture's; the share's
// own mean capture-to-sending delay is given beside it).
//
//   bin/bench_share_e2e_bench   (TARVI_SHARE_E2E_SECONDS sets the measured time, default 30)
//
// Both encoder paths run: an adapter that says it is NVIDIA's codes 4 slices, any other 1.
#include "bench/proc_stat.h"
#include "platform/src/gpu/adapters.h"
#include "tests/client/session_harness.h"
#include "tests/e2e/share_viewer.h"
#include "tests/support/counter_window.h"
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <map>

namespace {

using namespace tarvi_client::net::testing;
using namespace std::chrono_literals;
using tarvi_client::app::Command;
using tarvi_client::app::Event;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

template <typename F> bool eventually(F done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

void BM_ShareEndToEnd(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const bool nvenc = state.range(2) != 0;
  const char* seconds_text = std::getenv("TARVI_SHARE_E2E_SECONDS");
  const auto measured = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 30);
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
  }
  tarvi::gpu::reset_adapters();
  if (nvenc)
    tarvi::gpu::add_adapter(tarvi::gpu::nvidia_adapter(), true);

  auto x = tarvi_test::XDisplay::start(width, height);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  x->use();
  const QByteArray display = x->name().toUtf8();
  xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(width),
                    uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                    nullptr);
  const char title[] = "Counter";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  xcb_map_window(c, window);
  std::optional<tarvi_test::counter::CounterPainter> painter;
  painter.emplace(c, window, screen->root_depth, width, height, 59.9, true);
  painter->paint_next();
  painter->start();

  std::optional<TestServer> server;
  server.emplace(std::vector<std::string>{"--sign-up-password", "letmein"});
  std::optional<TestClient> alice;
  alice.emplace();
  auto welcome = alice->log_in(*server, sign_up("alice"));
  std::optional<tarvi_test::ShareViewer> viewer;
  viewer.emplace(server->address(), "bob", false);
  if (!welcome || !eventually([&] { return viewer->logged_in(); }, 10s)) {
    state.SkipWithError("log-in failed");
    return;
  }
  alice->send(Command::Send{ClientMessage::JoinVoice{2, false, false}});
  const uint32_t bitrate = width >= 1920 ? 8'000'000 : 5'000'000;
  alice->send(Command::Share{
      {tarvi_screen::capture::CaptureSource::Kind::Window, window}, "Counter", 60, bitrate, false});
  viewer->watch(welcome->my_peer, {0, 0, 0});

  // Warm up (encoders open, first key picture), then measure; alice's share figures are kept.
  std::vector<tarvi_common::video::ShareStatus::Statistics> figures;
  auto drain = [&](Clock::time_point until) {
    while (Clock::now() < until) {
      auto event = alice->next(200ms);
      if (!event)
        continue;
      if (auto* s = std::get_if<Event::Sharing>(&event->value))
        if (auto* st = std::get_if<tarvi_common::video::ShareStatus::Statistics>(&s->status.value))
          figures.push_back(*st);
    }
  };
  drain(Clock::now() + 5s);
  figures.clear();
  const double load_before = tarvi_bench::load_average();
  const auto from = Clock::now();
  for (auto _ : state) {
    drain(from + measured);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  const double load_after = tarvi_bench::load_average();
  painter->stop();
  alice->send(Command::StopSharing{});

  // Each painted picture inside the measured time (less the last half second, which may still
  // be on its way): the first rebuilt picture that shows its counter.
  const auto painted = painter->painted();
  std::map<uint32_t, Clock::time_point> painted_at; // by counter value
  size_t considered = 0;
  for (const auto& [n, at] : painted)
    if (at >= from && at <= to - 500ms) {
      painted_at[n & 0xffff] = at;
      ++considered;
    }
  std::vector<double> rebuilt, decoded;
  size_t delivered = 0, unread = 0, in_time = 0;
  std::map<uint32_t, bool> seen;
  {
    std::lock_guard lock(viewer->mutex);
    for (const auto& d : viewer->decoded) {
      if (d.rebuilt < from || d.rebuilt > to)
        continue;
      ++in_time;
      if (!d.counter) {
        ++unread;
        continue;
      }
      auto p = painted_at.find(*d.counter);
      if (p == painted_at.end() || seen[*d.counter])
        continue;
      seen[*d.counter] = true;
      ++delivered;
      rebuilt.push_back(std::chrono::duration<double, std::milli>(d.rebuilt - p->second).count());
      decoded.push_back(std::chrono::duration<double, std::milli>(d.decoded - p->second).count());
    }
  }
  const double seconds = std::chrono::duration<double>(to - from).count();
  state.counters["delivered_per_s"] = double(in_time) / seconds;
  state.counters["painted_per_s"] = double(considered) / (seconds - 0.5);
  state.counters["never_delivered_pct"] =
      considered ? 100.0 * double(considered - delivered) / double(considered) : 0;
  state.counters["unread"] = double(unread);
  state.counters["rebuilt_p50_ms"] = percentile(rebuilt, 0.50);
  state.counters["rebuilt_p95_ms"] = percentile(rebuilt, 0.95);
  state.counters["decoded_p50_ms"] = percentile(decoded, 0.50);
  state.counters["decoded_p95_ms"] = percentile(decoded, 0.95);
  double fps = 0, delay = 0;
  for (const auto& f : figures) {
    fps += f.fps;
    delay += std::chrono::duration<double, std::milli>(f.delay).count();
  }
  state.counters["share_fps"] = figures.empty() ? 0 : fps / double(figures.size());
  state.counters["share_delay_ms"] = figures.empty() ? 0 : delay / double(figures.size());
  state.counters["load"] = (load_before + load_after) / 2;

  viewer.reset();
  alice.reset();
  server.reset();
  painter.reset();
  xcb_disconnect(c);
  tarvi::gpu::reset_adapters();
}

} // namespace

BENCHMARK(BM_ShareEndToEnd)
    ->ArgNames({"w", "h", "nvenc"})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Args({1280, 720, 1})
    ->Args({1280, 720, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
