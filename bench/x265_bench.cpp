// x265 coding per picture of a moving pattern, colour conversion included: pictures per second
// by size, slices and the size of the coder's thread pool. And x265 fed at a window's pace with
// the counter picture the whole-program benches share: how many pictures it has no time for.
#include "bench/proc_stat.h"
#include "platform/src/encoder/hevc_coder.h"
#include "tests/support/counter_pattern.h"
#include "tests/support/moving_pattern.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace {

using tarvi::encoder::BgraView;
using tarvi::encoder::HevcCoder;
using Clock = std::chrono::steady_clock;

void BM_X265Picture(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const auto slices = uint32_t(state.range(2)), threads = uint32_t(state.range(3));
  const uint32_t bitrate = w >= 1920 ? 10'000'000 : 6'000'000;
  auto coder = HevcCoder::open({w, h, 60, bitrate, slices, threads});
  if (!coder) {
    state.SkipWithError(coder.error().text().c_str());
    return;
  }
  // A few pictures ahead, so that the loop measures moving content.
  std::vector<std::vector<uint8_t>> pictures(8);
  for (uint32_t i = 0; i < pictures.size(); ++i)
    tarvi_test::paint_moving_pattern(pictures[i], w, h, i * 4);
  int64_t n = 0;
  for (auto _ : state) {
    const auto& p = pictures[n % pictures.size()];
    auto out = (*coder)->encode(BgraView{p.data(), w * 4, w, h}, n++, false);
    benchmark::DoNotOptimize(out);
  }
  state.counters["pictures/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
}

// width, height, slices, pool threads; each call answers with the picture it was handed. The
// share codes with slices_for(height) slices on all cores but two (13 on a 15-core machine).
BENCHMARK(BM_X265Picture)
    ->ArgNames({"w", "h", "slices", "threads"})
    ->Args({1920, 1080, 4, 4})
    ->Args({1920, 1080, 1, 4})
    ->Args({1920, 1080, 4, 8})
    ->Args({1920, 1080, 1, 8})
    ->Args({1920, 1080, 4, 13})
    ->Args({1920, 1080, 1, 13})
    ->Args({1280, 720, 4, 4})
    ->Args({1280, 720, 1, 4})
    ->Args({1280, 720, 2, 13})
    ->Args({1280, 720, 1, 13})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

// The counter window's pictures come at 59.9 a second and the coder is fed as the share feeds
// it: the newest picture as it comes (those that came while the call before ran are passed
// over), the one held before taken first, the slices and pool of the share, 20 Mbit/s. A
// picture passed over is one the whole programs can never show, whatever else they do.
// Counters: the pictures passed over in per cent, and the time from a picture's coming to its
// coming out of the coder.
void BM_X265Paced(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  auto coder = HevcCoder::open(
      {w, h, 60, 20'000'000, tarvi::encoder::slices_for(h), 0, tarvi::encoder::Holding::WhenSlow});
  if (!coder) {
    state.SkipWithError(coder.error().text().c_str());
    return;
  }
  // The counter's texture repeats every 64 pictures; 16 keep the memory at 130 MB at 1080p.
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t i = 0; i < 16; ++i)
    pictures.push_back(tarvi_test::counter::picture(i, int(w), int(h)));
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / 59.9));
  constexpr int64_t WARM_UP = 60, PICTURES = 60 * 20;
  std::vector<double> delays;
  int64_t passed_over = 0;
  for (auto _ : state) {
    const auto start = Clock::now() + std::chrono::milliseconds(20);
    auto arrival = [&](int64_t i) { return start + i * period; };
    auto came_out = [&](const std::optional<tarvi::encoder::CodedPicture>& out) {
      if (out && out->input >= WARM_UP)
        delays.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - arrival(out->input)).count());
    };
    for (int64_t i = 0; i < WARM_UP + PICTURES; ++i) {
      if (Clock::now() < arrival(i))
        std::this_thread::sleep_until(arrival(i));
      int64_t newest = i;
      while (newest + 1 < WARM_UP + PICTURES && arrival(newest + 1) <= Clock::now())
        ++newest;
      if (i >= WARM_UP)
        passed_over += newest - i;
      i = newest;
      if ((*coder)->holds()) {
        auto held = (*coder)->take_held();
        if (!held) {
          state.SkipWithError(held.error().text().c_str());
          return;
        }
        came_out(*held);
      }
      const auto& p = pictures[size_t(i) % pictures.size()];
      auto out = (*coder)->encode(BgraView{p.data(), w * 4, w, h}, i, false);
      if (!out) {
        state.SkipWithError(out.error().text().c_str());
        return;
      }
      came_out(*out);
    }
    auto last = (*coder)->take_held();
    if (last)
      came_out(*last);
  }
  std::sort(delays.begin(), delays.end());
  auto at = [&](double q) {
    return delays.empty() ? 0 : delays[size_t(q * double(delays.size() - 1))];
  };
  state.counters["passed_over_pct"] = 100.0 * double(passed_over) / double(PICTURES);
  state.counters["delay_p50_ms"] = at(0.5);
  state.counters["delay_p95_ms"] = at(0.95);
  state.counters["load"] = tarvi_bench::load_average();
}

BENCHMARK(BM_X265Paced)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
