// Recovery-code speed on one core, counted over original plus recovery bytes, with a reused
// coder and reset and add inside the timing. The label names the kernels; TARVI_RS16_KERNELS
// picks another form this processor runs (scalar, ssse3, avx2, avx512, gfni) to compare.
// Pin it to one core: taskset -c N bin/bench_rs16_bench --benchmark_repetitions=5
#include "common/src/video/rs16_decoder.h"
#include "common/src/video/rs16_encoder.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

namespace rs16 = tarvi_common::video::rs16;

namespace {

const rs16::Kernels& kernels() {
  static const rs16::Kernels& k = [&]() -> const rs16::Kernels& {
    if (const char* want = std::getenv("TARVI_RS16_KERNELS"))
      for (const rs16::Kernels* k : rs16::all_kernels())
        if (std::string_view(k->name) == want)
          return *k;
    return rs16::best_kernels();
  }();
  return k;
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

void encode(benchmark::State& state) {
  const size_t n = state.range(0), r = state.range(1), b = state.range(2);
  const auto data = random_bytes(n * b);
  rs16::Encoder enc(kernels());
  for (auto _ : state) {
    (void)enc.reset(n, r, b);
    for (size_t i = 0; i < n; ++i)
      (void)enc.add_original({data.data() + i * b, b});
    (void)enc.encode();
    benchmark::DoNotOptimize(enc.recovery(0).data());
  }
  state.SetBytesProcessed(state.iterations() * (n + r) * b);
  state.SetLabel(kernels().name);
}

// Loses the first `lost` originals and gives the decoder every other shard.
void decode_losing(benchmark::State& state, size_t lost) {
  const size_t n = state.range(0), r = state.range(1), b = state.range(2);
  const auto data = random_bytes(n * b);
  rs16::Encoder enc(kernels());
  (void)enc.reset(n, r, b);
  for (size_t i = 0; i < n; ++i)
    (void)enc.add_original({data.data() + i * b, b});
  (void)enc.encode();
  rs16::Decoder dec(kernels());
  for (auto _ : state) {
    (void)dec.reset(n, r, b);
    for (size_t i = lost; i < n; ++i)
      (void)dec.add_original(i, {data.data() + i * b, b});
    for (size_t j = 0; j < r; ++j)
      (void)dec.add_recovery(j, enc.recovery(j));
    if (!dec.decode())
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dec.restored(0).data());
  }
  state.SetBytesProcessed(state.iterations() * (n + r) * b);
  state.SetLabel(kernels().name);
}

// 1 % of the originals lost (at least one), the rest made up from the recovery shards.
void decode(benchmark::State& state) {
  decode_losing(state, std::max<size_t>(1, state.range(0) / 100));
}

// As many originals lost as there are recovery shards: every recovery shard is used.
void decode_all_recovery(benchmark::State& state) {
  decode_losing(state, std::min(state.range(0), state.range(1)));
}

// originals, recovery shards, shard bytes; 176 : 20 x 1,140 is a 200 KB picture.
void shapes(benchmark::internal::Benchmark* b) {
  b->Args({3, 1, 1140})
      ->Args({32, 8, 1140})
      ->Args({100, 10, 1140})
      ->Args({176, 20, 1140})
      ->Args({1000, 100, 1024})
      ->Args({1000, 1000, 1024})
      ->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(encode)->Apply(shapes);
BENCHMARK(decode)->Apply(shapes);
BENCHMARK(decode_all_recovery)->Apply(shapes);
