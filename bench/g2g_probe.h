#pragma once
// What the glass-to-glass benches share: the painted counter window, the probe that reads the
// screen where the watcher shows it, the figures both make from the two timelines, and the
// processor time of each thread, so that their rows can be set side by side.
#include "tests/support/counter_window.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace tarvi_bench::g2g {

using Clock = std::chrono::steady_clock;
// Counter values and when they were painted or first seen.
using Timeline = std::vector<std::pair<uint32_t, Clock::time_point>>;

// The measured seconds: TARVI_G2G_SECONDS, or `fallback`.
int seconds_from_environment(int fallback);

void round_trip(xcb_connection_t* c);

// The counter from two rows of B, G, R, x texels at 1:1: one through the middle of the blocks
// and one through the inverted blocks beneath; none when a block is not clearly one or zero
// (a read caught between two pictures, or a damaged picture).
std::optional<uint32_t> read_counter(const uint8_t* top, const uint8_t* under,
                                     const tarvi_test::counter::Geometry& g);

// Polls two rows of the screen at (x, y), where a W × H counter picture shows at 1:1, every
// quarter of a millisecond (a few kilobytes a read, so that the X server, which also carries
// the capture and the showing, stays nearly free), and remembers when each counter value first
// showed.
class CounterProbe {
public:
  CounterProbe(const std::string& display, int x, int y, int width, int height);
  ~CounterProbe();
  CounterProbe(const CounterProbe&) = delete;
  CounterProbe& operator=(const CounterProbe&) = delete;
  void start();
  void stop();
  Timeline shown();
  uint64_t reads() const { return reads_; }

private:
  std::optional<uint32_t> read();

  int x_, y_;
  tarvi_test::counter::Geometry geometry_;
  xcb_connection_t* c_;
  xcb_window_t root_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reads_{0};
  std::mutex mutex_;
  Timeline shown_;
};

// The painted window: top-level, titled "Counter", mapped at (x, y), with the counter painted
// at 59.9 pictures a second (at exactly 60 the phase against a capture would stay fixed for a
// whole run); the painter remembers when the server had each picture.
class SharedWindow {
public:
  SharedWindow(const std::string& display, int x, int y, int width, int height);
  ~SharedWindow();
  SharedWindow(const SharedWindow&) = delete;
  SharedWindow& operator=(const SharedWindow&) = delete;
  uint32_t id() const { return window_; }
  tarvi_test::counter::CounterPainter& painter() { return *painter_; }

private:
  xcb_connection_t* c_;
  xcb_window_t window_;
  std::unique_ptr<tarvi_test::counter::CounterPainter> painter_;
};

double ms(Clock::duration d);
double percentile(std::vector<double> v, double p);

// The first read of counter `value` from `at` on, within 2 s.
std::optional<Clock::time_point> first_seen(const Timeline& seen, uint32_t value,
                                            Clock::time_point at);

// Latency of each counter painted inside the measured time (less its last half second, which
// may still be on its way), and how many were never seen.
struct Latencies {
  std::vector<double> ms;
  size_t considered = 0, never = 0;
};
Latencies latencies(const Timeline& painted, const Timeline& seen, Clock::time_point from,
                    Clock::time_point to);

// The counters every glass-to-glass row carries: p50_ms, p95_ms, never_pct, shown_per_s,
// painted, reads_per_s and load.
void put_figures(benchmark::State& state, const Timeline& painted, const Timeline& seen,
                 Clock::time_point from, Clock::time_point to, uint64_t reads);

// The machine's load (one minute) now.
double load_average();

// Processor time of each thread of a process so far, by thread name (digits dropped, so that
// a pool's threads add up), in clock ticks.
using ThreadTicks = std::map<std::string, uint64_t>;
ThreadTicks thread_ticks(pid_t pid);

// The process's processor time between two readings, in per cent of one core.
double cpu_pct(const ThreadTicks& before, const ThreadTicks& after, double seconds);

// The whole process and its busiest threads between two readings, in per cent of one core.
std::string busiest(const ThreadTicks& before, const ThreadTicks& after, double seconds);

// The Xvfb serving `display` (":N"), by its command line; 0 when none.
pid_t x_server_of(const std::string& display);

} // namespace tarvi_bench::g2g
