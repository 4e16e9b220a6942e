// Cutting a 1 MB picture into shards, rebuilding it with 5 % of its shards lost, and what 51
// forged shards announcing the largest recovery code cost the viewer.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/video/packetizer.h"
#include "common/src/video/shard_collector.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <random>

using namespace tarvi_common::video;

namespace {

// Copies every datagram it is given, since a span need not outlive the call. The copies pile up
// until the benchmark clears them, and making them is part of the time packetize_1mb measures.
class KeepLink : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t> d) override { sent.emplace_back(d.begin(), d.end()); }
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(20); }
  std::vector<std::vector<uint8_t>> sent;
};

// A sharer with a single viewer, peer 9, entered both in the audience and in the packetizer's own
// list. The packetizer is built from the audience and the broadcast, so it has to stay declared
// after them: members are constructed in the order of declaration.
struct Share {
  Share()
      : link(std::make_shared<KeepLink>()), audience(std::make_shared<Audience>(make_wake_event())),
        broadcast(std::make_shared<Broadcast>(7, link, nullptr)),
        packetizer(0, 7, audience, broadcast) {
    Viewer v;
    v.peer = 9;
    v.loss = 0.05f;
    v.clean_shards = 1'000'000;
    audience->viewers.push_back(v);
    packetizer.viewers.push_back(9);
  }
  std::shared_ptr<KeepLink> link;
  std::shared_ptr<Audience> audience;
  std::shared_ptr<Broadcast> broadcast;
  Packetizer packetizer;
};

// The fixed seed gives the same bytes in every run, so that runs compare.
std::vector<uint8_t> picture(size_t size) {
  std::mt19937 rng(1);
  std::vector<uint8_t> p(size);
  for (auto& b : p)
    b = static_cast<uint8_t>(rng());
  return p;
}

void packetize_1mb(benchmark::State& state) {
  Share share;
  const auto p = picture(1'000'000);
  for (auto _ : state) {
    // Without this the datagrams of all iterations would stay in memory together.
    share.link->sent.clear();
    (void)share.packetizer.finish_picture(p, 0);
    benchmark::DoNotOptimize(share.link->sent.data());
  }
  state.SetBytesProcessed(state.iterations() * p.size());
}

// Times only the receiving side: cutting, shuffling and dropping happen while the clock is paused.
// One collector serves all iterations, so each needs a newly cut picture, and the time t keeps
// rising by 10 per shard across pictures.
void reassemble_1mb_5pct_lost(benchmark::State& state) {
  Share share;
  const auto p = picture(1'000'000);
  std::mt19937 rng(2);
  ShardCollector collector(std::chrono::steady_clock::now());
  int64_t t = 0;
  for (auto _ : state) {
    state.PauseTiming();
    share.link->sent.clear();
    (void)share.packetizer.finish_picture(p, 0);
    auto datagrams = std::move(share.link->sent);
    std::shuffle(datagrams.begin(), datagrams.end(), rng);
    // After the shuffle, cutting off the tail drops a random twentieth: 1000 datagrams keep 950.
    // The seeded generator makes the losses repeat from run to run.
    datagrams.resize(datagrams.size() - datagrams.size() / 20);
    state.ResumeTiming();
    for (const auto& d : datagrams)
      collector.handle_shard(t += 10, std::span(d).subspan(tarvi_common::datagram::PREFIX_BYTES));
    auto got = collector.queue.next_decodable();
    // Compares the size only, not the bytes.
    if (!got || got->bytes.size() != p.size())
      state.SkipWithError("not rebuilt");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * p.size());
}

// 2 originals and 65,533 recovery shards: the one-byte last original, then the recovery shards
// from the farthest index down, all of one picture.
void forged_51_shards(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> datagrams;
  const std::vector<uint8_t> full(SHARD_BYTES, 0x5a), one(1, 0x5a);
  tarvi_common::datagram::ShardHeader h;
  h.peer = 7;
  h.originals = 2;
  h.recoveries = 65533;
  datagrams.emplace_back();
  tarvi_common::datagram::write_video_datagram(datagrams.back(), h, 1, one);
  // Shards are numbered originals first, so the recovery shards are 2 to 65534. With the original
  // already in the list, this adds 50 of them, 65534 down to 65485.
  for (uint16_t i = 65534; datagrams.size() < 51; --i) {
    datagrams.emplace_back();
    tarvi_common::datagram::write_video_datagram(datagrams.back(), h, i, full);
  }
  for (auto _ : state) {
    // A new collector for each iteration, because one that had seen these datagrams would not meet
    // them as a new picture; its construction is timed too.
    ShardCollector collector(std::chrono::steady_clock::now());
    for (const auto& d : datagrams)
      collector.handle_shard(10, std::span(d).subspan(tarvi_common::datagram::PREFIX_BYTES));
    benchmark::DoNotOptimize(collector.queue.rebuilds);
  }
}

} // namespace

BENCHMARK(forged_51_shards);
BENCHMARK(packetize_1mb);
BENCHMARK(reassemble_1mb_5pct_lost);
