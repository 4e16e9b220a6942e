// Recovery-code speed on one core, counted over original plus recovery bytes, with a reused
// coder and reset and add inside the timing, the CPU column in thread CPU time. Each row is named
// for its kernels: the fastest this processor runs, or those TARVI_RS16_KERNELS names, comma
// separated (scalar, ssse3, avx2-1k, avx2, avx512, gfni), so that forms compare in one run. Pin
// it to one core, and on a busy machine interleave the repetitions so that drift falls on every
// form alike: TARVI_RS16_KERNELS=avx2-1k,avx2 taskset -c N bin/bench_rs16_bench
// --benchmark_filter=encode --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true
#include "common/src/video/rs16_decoder.h"
#include "common/src/video/rs16_encoder.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace rs16 = tarvi_common::video::rs16;

namespace {

// The forms TARVI_RS16_KERNELS names that this processor runs, or the fastest.
std::vector<const rs16::Kernels*> chosen_kernels() {
  std::vector<const rs16::Kernels*> out;
  if (const char* want = std::getenv("TARVI_RS16_KERNELS")) {
    std::string_view list(want);
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      for (const rs16::Kernels* k : rs16::all_kernels())
        if (std::string_view(k->name) == list.substr(0, comma))
          out.push_back(k);
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
  }
  if (out.empty())
    out.push_back(&rs16::best_kernels());
  return out;
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

void encode(benchmark::State& state, const rs16::Kernels& kernels) {
  const size_t n = state.range(0), r = state.range(1), b = state.range(2);
  const auto data = random_bytes(n * b);
  rs16::Encoder enc(kernels);
  for (auto _ : state) {
    (void)enc.reset(n, r, b);
    for (size_t i = 0; i < n; ++i)
      (void)enc.add_original({data.data() + i * b, b});
    (void)enc.encode();
    benchmark::DoNotOptimize(enc.recovery(0).data());
  }
  state.SetBytesProcessed(state.iterations() * (n + r) * b);
}

// Loses the first `lost` originals and gives the decoder every other shard.
void decode_losing(benchmark::State& state, const rs16::Kernels& kernels, size_t lost) {
  const size_t n = state.range(0), r = state.range(1), b = state.range(2);
  const auto data = random_bytes(n * b);
  rs16::Encoder enc(kernels);
  (void)enc.reset(n, r, b);
  for (size_t i = 0; i < n; ++i)
    (void)enc.add_original({data.data() + i * b, b});
  (void)enc.encode();
  rs16::Decoder dec(kernels);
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

// 1 % of the originals lost (at least one), the rest made up from the recovery shards.
void decode(benchmark::State& state, const rs16::Kernels& kernels) {
  decode_losing(state, kernels, std::max<size_t>(1, state.range(0) / 100));
}

// As many originals lost as there are recovery shards: every recovery shard is used.
void decode_all_recovery(benchmark::State& state, const rs16::Kernels& kernels) {
  decode_losing(state, kernels, std::min(state.range(0), state.range(1)));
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

// Each test, then each form, so that the forms of one shape sit side by side.
const bool registered = [] {
  using Test = void (*)(benchmark::State&, const rs16::Kernels&);
  const std::pair<const char*, Test> tests[] = {
      {"encode", encode}, {"decode", decode}, {"decode_all_recovery", decode_all_recovery}};
  const auto forms = chosen_kernels();
  for (const auto& [name, test] : tests)
    for (const rs16::Kernels* k : forms)
      benchmark::RegisterBenchmark((std::string(name) + "/" + k->name).c_str(), test, *k)
          ->Apply(shapes);
  return true;
}();

} // namespace
