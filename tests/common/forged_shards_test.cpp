// What forged shard counts may cost the viewer: a header announcing a huge recovery code for a
// couple of shards must not buy a huge rebuild, a rebuild that gave nothing is not run again
// for each further shard, and what our own senders produce still rebuilds.
#include "common/src/datagram/shard_header.h"
#include "common/src/video/packetizer.h"
#include "common/src/video/rebuild_cost.h"
#include "common/src/video/recovery_plan.h"
#include "common/src/video/shard_collector.h"
#include "common/src/video/shard_layout.h"
#include "tests/common/recording_link.h"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>
#include <new>
#include <random>

using namespace tarvi_common::video;
using tarvi_common::datagram::PREFIX_BYTES;
using tarvi_common::datagram::ShardHeader;

// The heap this program uses at most, so a test can see what one call allocated.
namespace {
std::atomic<size_t> heap_now{0};
std::atomic<size_t> heap_peak{0};

void* counted(size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p)
    throw std::bad_alloc();
  const size_t now = heap_now += malloc_usable_size(p);
  size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p)
    return;
  heap_now -= malloc_usable_size(p);
  std::free(p);
}

// Bytes allocated at most while `run` ran, above what was allocated before it.
template <class F> size_t peak_heap_during(F&& run) {
  const size_t before = heap_now.load();
  heap_peak = before;
  run();
  return heap_peak.load() - before;
}
} // namespace

void* operator new(size_t bytes) {
  return counted(bytes);
}
void* operator new[](size_t bytes) {
  return counted(bytes);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  uncounted(p);
}

namespace {

ShardHeader header(uint32_t picture, uint16_t index, uint16_t n, uint16_t r) {
  ShardHeader h;
  h.peer = 7;
  h.index = index;
  h.originals = n;
  h.recoveries = r;
  h.picture = picture;
  return h;
}

void deliver(ShardCollector& c, ShardHeader h, size_t payload_bytes, int64_t at) {
  std::vector<uint8_t> d;
  const std::vector<uint8_t> payload(payload_bytes, 0x5a);
  tarvi_common::datagram::write_video_datagram(d, h, h.index, payload);
  c.handle_shard(at, std::span(d).subspan(PREFIX_BYTES));
}

// The field's tables are made at the first rebuild and kept: make them before measuring.
void build_tables() {
  static bool built = [] {
    ShardCollector c(std::chrono::steady_clock::now());
    deliver(c, header(0, 0, 2, 1), SHARD_BYTES, 1);
    deliver(c, header(0, 2, 2, 1), SHARD_BYTES, 1);
    return c.queue.rebuilds == 1;
  }();
  ASSERT_TRUE(built);
}

} // namespace

TEST(ForgedShards, AHugeAnnouncedCodeBuysNoHugeRebuild) {
  build_tables();
  ShardCollector c(std::chrono::steady_clock::now());
  // 2 originals and 65,533 recovery shards: the last original of one byte and the farthest
  // recovery shard would make the decoder span 65,536 positions (75 MB of work).
  const size_t heap = peak_heap_during([&] {
    deliver(c, header(0, 1, 2, 65533), 1, 10);
    deliver(c, header(0, 65534, 2, 65533), SHARD_BYTES, 20);
    for (uint16_t i = 65533; i > 65533 - 49; --i)
      deliver(c, header(0, i, 2, 65533), SHARD_BYTES, 30);
  });
  EXPECT_EQ(c.queue.rebuilds, 0u);
  EXPECT_LT(heap, 1u << 20) << "the shards themselves and little else";
  EXPECT_EQ(c.queue.held_bytes(), 51 * SHARD_BYTES);

  // A near recovery shard makes the rebuild small; it runs once, and when its picture has no
  // end marker, further shards do not run it again.
  const size_t near_heap = peak_heap_during([&] {
    deliver(c, header(0, 2, 2, 65533), SHARD_BYTES, 40);
    for (uint16_t i = 3; i < 60; ++i)
      deliver(c, header(0, i, 2, 65533), SHARD_BYTES, 50);
  });
  EXPECT_EQ(c.queue.rebuilds, 1u);
  EXPECT_LT(c.queue.rebuild_work_peak, 64 * 1152 * 2u);
  EXPECT_LT(near_heap, 1u << 20);
  EXPECT_FALSE(c.queue.next_decodable());
}

TEST(ForgedShards, TheRebuildsWorkCountsAgainstTheQueuesLimit) {
  // 20 originals, one lost: the decoder works over 64 positions (about 96 KB with its copies of
  // the shards). Room for the shards but not for that work refuses the rebuild.
  for (const auto& [limit, rebuilds] : {std::pair{40 * SHARD_BYTES, 0u}, {200 * SHARD_BYTES, 1u}}) {
    ShardCollector c(std::chrono::steady_clock::now(), limit);
    for (uint16_t i = 1; i < 20; ++i)
      deliver(c, header(0, i, 20, 10), SHARD_BYTES, 10);
    deliver(c, header(0, 20, 20, 10), SHARD_BYTES, 10);
    EXPECT_EQ(c.queue.rebuilds, rebuilds) << limit;
    EXPECT_LE(c.queue.held_bytes(), limit);
  }
}

TEST(ForgedShards, OurSendersPicturesAlwaysFitTheRebuildBound) {
  // Every count the recovery plan can give, one original lost and a recovery shard instead.
  for (uint32_t n = 2; n < 43'690; n += n < 300 ? 1 : 97) {
    for (const uint32_t wanted : {1u, n / 4, n / 2}) {
      const uint32_t r = clamp_recovery_shards(n, std::max(wanted, 1u));
      if (r == 0)
        continue;
      PictureRecord record;
      record.placeholder = false;
      record.originals = static_cast<uint16_t>(n);
      record.recoveries = static_cast<uint16_t>(r);
      record.originals_received = n - 1;
      record.recoveries_received = 1;
      record.recovery_length = SHARD_BYTES;
      EXPECT_EQ(plan_completion(record).step, CompletionStep::Rebuild) << n << "+" << r;
    }
  }
}

TEST(ForgedShards, AnOwnPictureWithLossesRebuildsOnce) {
  auto link = std::make_shared<tarvi_test::RecordingLink>();
  auto audience = std::make_shared<Audience>(make_wake_event());
  Viewer v;
  v.peer = 9;
  v.loss = 0.2f;
  audience->viewers.push_back(v);
  Packetizer packetizer(0, 7, audience, std::make_shared<Broadcast>(7, link, nullptr));
  packetizer.viewers.push_back(9);
  std::mt19937 rng(4);
  std::vector<uint8_t> picture(700 * SHARD_BYTES + 3);
  for (auto& b : picture)
    b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(packetizer.finish_picture(picture, 0));
  auto sent = link->sent;
  ASSERT_GT(sent.size(), 720u);
  // Lose the first twenty originals; everything else arrives, also after the rebuild.
  ShardCollector c(std::chrono::steady_clock::now());
  for (size_t k = 20; k < sent.size(); ++k)
    c.handle_shard(10, std::span(sent[k]).subspan(PREFIX_BYTES));
  EXPECT_EQ(c.queue.rebuilds, 1u);
  auto got = c.queue.next_decodable();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, picture);
}
