// x265 coding per picture of a moving pattern, colour conversion included: pictures per second
// by size, slices and the size of the coder's thread pool.
#include "platform/src/encoder/hevc_coder.h"
#include "tests/support/moving_pattern.h"

#include <benchmark/benchmark.h>

namespace {

using tarvi::encoder::BgraView;
using tarvi::encoder::HevcCoder;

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

} // namespace
