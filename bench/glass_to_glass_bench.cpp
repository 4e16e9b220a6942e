// Glass to glass: a window in this process paints the counter picture at 59.9 pictures a second
// (bench/g2g_probe.h), alice shares it through the real test server on loopback, bob watches it
// into a picture window on the same X server, and the probe polls bob's picture window and
// reads the counter. Latency is from the moment the server has the painted counter to the
// first read that shows it.
//
// The time of each hop comes from the picture probe: where each picture was when (captured,
// coded, sent, arrived, taken by the decoder, decoded, shown), tied to the counter it carries.
//
//   bin/bench_glass_to_glass_bench --benchmark_counters_tabular=true
//   TARVI_G2G_SECONDS sets the measured time (default 60); TARVI_G2G_KBPS the share's rate
//   (default 8000 at 1080p, 5000 below); TARVI_G2G_DUMP names a file that gets one line per
//   shown picture with the time of each step.
#include "bench/g2g_probe.h"
#include "bench/g2g_sessions.h"
#include "common/src/video/picture_probe.h"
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

using namespace std::chrono_literals;
using tarvi_common::video::PictureStep;
using namespace tarvi_bench::g2g;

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

struct Figures {
  std::array<std::vector<double>, step_count> hops; // per shown picture tied to its counter
  std::vector<double> on_screen;                    // from the swap to the read that saw it
};

Figures figures_of(const Timeline& painted, const Timeline& seen,
                   const std::map<uint32_t, Steps>& steps, Clock::time_point from,
                   Clock::time_point to, std::FILE* dump) {
  Figures f;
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
  const auto measured = std::chrono::seconds(seconds_from_environment(60));
  // The shared window on top, bob's picture under it at 1:1.
  auto x = PrivateX::start(width, 2 * height);
  if (!x) {
    state.SkipWithError("no Xvfb");
    return;
  }
  const std::string& display = x->name();
  SharedWindow counter(display, 0, 0, width, height);
  take_noted();
  tarvi_common::video::set_picture_probe(note_step);
  uint32_t bitrate = width >= 1920 ? 8'000'000 : 5'000'000;
  if (const char* kbps = std::getenv("TARVI_G2G_KBPS"))
    bitrate = static_cast<uint32_t>(std::clamp(std::atol(kbps), 100l, 1'000'000l) * 1000);
  auto sessions = SessionsWatch::start(display, counter.id(), width, height, height, bitrate);
  if (!sessions) {
    tarvi_common::video::set_picture_probe(nullptr);
    state.SkipWithError(sessions.error().text().c_str());
    return;
  }
  CounterProbe reader(display, 0, height, width, height);
  reader.start();

  // Warm up (devices open, first key picture), then measure; bob's statistics are kept.
  (*sessions)->drain(Clock::now() + 5s);
  const auto from = Clock::now();
  (*sessions)->statistics.clear();
  for (auto _ : state) {
    (*sessions)->drain(from + measured);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - from).count());
  }
  const auto to = Clock::now();
  reader.stop();
  counter.painter().stop();
  const double watch_fps = (*sessions)->mean_fps(), watch_delay = (*sessions)->mean_delay_ms();
  const std::string failed = (*sessions)->failed;
  sessions->reset();
  tarvi_common::video::set_picture_probe(nullptr);
  if (!failed.empty())
    state.SkipWithError(("watching failed: " + failed).c_str());

  std::FILE* dump = nullptr;
  if (const char* path = std::getenv("TARVI_G2G_DUMP"))
    dump = std::fopen(path, "w");
  const Timeline painted = counter.painter().painted(), seen = reader.shown();
  const auto steps = steps_by_picture(take_noted());
  const Figures f = figures_of(painted, seen, steps, from, to, dump);
  // Pictures the viewer decoded and passed over for the next one, and pictures coded that it
  // never decoded: where pictures are lost on the way.
  double decoded_unshown = 0, coded_undecoded = 0;
  for (const auto& [number, s] : steps) {
    if (!s[0] || *s[0] < from || *s[0] > to - 500ms || !s[size_t(PictureStep::Coded)])
      continue;
    if (!s[size_t(PictureStep::Decoded)])
      ++coded_undecoded;
    else if (!s[size_t(PictureStep::Shown)])
      ++decoded_unshown;
  }
  const double span = std::chrono::duration<double>(to - from).count();
  state.counters["passed_over_per_s"] = decoded_unshown / span;
  state.counters["undecoded_per_s"] = coded_undecoded / span;
  if (dump)
    std::fclose(dump);
  put_figures(state, painted, seen, from, to, reader.reads());
  state.counters["min_ms"] = percentile(latencies(painted, seen, from, to).ms, 0);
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
  state.counters["watch_fps"] = watch_fps;
  state.counters["watch_delay_ms"] = watch_delay;
}

} // namespace

BENCHMARK(BM_GlassToGlass)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
