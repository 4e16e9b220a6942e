// Recovery-code throughput on one core, counted over original plus recovery bytes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/src/video/rs16_decoder.h"
#include "common/src/video/rs16_encoder.h"

namespace rs16 = tarvi_common::video::rs16;

namespace {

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
  rs16::Encoder enc;
  for (auto _ : state) {
    (void)enc.reset(n, r, b);
    for (size_t i = 0; i < n; ++i)
      (void)enc.add_original({data.data() + i * b, b});
    (void)enc.encode();
    benchmark::DoNotOptimize(enc.recovery(0).data());
  }
  state.SetBytesProcessed(state.iterations() * (n + r) * b);
}

// Decodes with 1 % of the originals lost (at least one), the rest replaced by recovery shards.
void decode(benchmark::State& state) {
  const size_t n = state.range(0), r = state.range(1), b = state.range(2);
  const auto data = random_bytes(n * b);
  rs16::Encoder enc;
  (void)enc.reset(n, r, b);
  for (size_t i = 0; i < n; ++i)
    (void)enc.add_original({data.data() + i * b, b});
  (void)enc.encode();
  const size_t lost = std::max<size_t>(1, n / 100);
  rs16::Decoder dec;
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
}

} // namespace

BENCHMARK(encode)->Args({100, 10, 1140})->Args({1000, 100, 1024})->Args({1000, 1000, 1024});
BENCHMARK(decode)->Args({100, 10, 1140})->Args({1000, 100, 1024})->Args({1000, 1000, 1024});
