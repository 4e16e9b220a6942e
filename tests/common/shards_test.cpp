// Cutting pictures into shard datagrams, the send history and the resend budget.
#include "common/src/video/packetizer.h"
#include "common/src/video/recovery_plan.h"
#include "common/src/video/shard_layout.h"
#include "tests/common/recording_link.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace tarvi_common::video;
using tarvi_common::datagram::SHARD_HEADER_BYTES;
using tarvi_test::RecordingLink;

namespace {

// The sending side with its network replaced by a recording. Members are built in the order they
// are declared, not as the initializer list is written, so the packetizer must stay last: it is
// given the audience and the broadcast. The 3 and 7 come back as layer and peer in the sent
// headers.
struct Share {
  explicit Share(bool keep_bytes = true)
      : link(std::make_shared<RecordingLink>(keep_bytes)),
        audience(std::make_shared<Audience>(make_wake_event())),
        broadcast(std::make_shared<Broadcast>(7, link, nullptr)),
        packetizer(3, 7, audience, broadcast) {}

  // A viewer with nothing delivered yet gets recovery shards for every picture.
  void add_viewer(uint16_t peer, uint64_t clean = 0, float loss = 0) {
    // A viewer has to be in both lists: the audience holds its state, while the packetizer is
    // given just its peer number.
    std::lock_guard lock(audience->mutex);
    Viewer v;
    v.peer = peer;
    v.clean_shards = clean;
    v.loss = loss;
    audience->viewers.push_back(v);
    packetizer.viewers.push_back(peer);
  }

  // Shared with the broadcast, so a test can read what was sent.
  std::shared_ptr<RecordingLink> link;
  std::shared_ptr<Audience> audience;
  std::shared_ptr<Broadcast> broadcast;
  Packetizer packetizer;
};

// The i * 7 part repeats every 256 bytes, and the i >> 8 part shifts each such block by one, so
// blocks put together in the wrong order show. With seed 1, byte 0 is 1 and byte 256 is 2.
std::vector<uint8_t> picture_of(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i)
    p[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return p;
}

} // namespace

// One marker byte follows the picture, and the whole is cut into pieces of 1,140 bytes. For 5,000
// bytes that is 5,001: four full originals and a last one of 441.
TEST(Packetizer, CutsPicturesAtEverySizeBoundary) {
  struct Case {
    size_t size;
    size_t originals;
    size_t last_payload; // the last original, end marker included
    size_t recovery_payload;
  };
  const Case cases[] = {
      {0, 1, 1, 2},          // only the marker; recovery shards of 2 bytes
      {999, 1, 1000, 1000},  //
      {1000, 1, 1001, 1002}, // b = s + 1 rounded up to even
      {1139, 1, 1140, 1140}, //
      {1140, 2, 1, 1140},    // a full original, then the lone marker
      {5000, 5, 441, 1140},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Share share;
    share.add_viewer(9);
    const auto picture = picture_of(c.size);
    ASSERT_TRUE(share.packetizer.finish_picture(picture, 0));
    const auto& sent = share.link->sent;
    // Strictly more than the originals, so at least one recovery shard is there for the size check
    // further down.
    ASSERT_GT(sent.size(), c.originals);
    const auto& last = sent[c.originals - 1];
    ASSERT_EQ(last.size(), SHARD_HEADER_BYTES + c.last_payload);
    EXPECT_EQ(last.back(), END_MARKER);
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < c.originals; ++i)
      joined.insert(joined.end(), sent[i].begin() + SHARD_HEADER_BYTES, sent[i].end());
    // Takes off the marker, leaving the picture's own bytes. For the empty picture nothing
    // remains.
    joined.pop_back();
    EXPECT_EQ(joined, picture);
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& h = share.link->headers[i];
      EXPECT_EQ(h.index, i);
      EXPECT_EQ(h.originals, c.originals);
      EXPECT_EQ(h.recoveries, sent.size() - c.originals);
      EXPECT_EQ(h.layer, 3);
      EXPECT_EQ(h.peer, 7);
      // Recovery shards share one size even where the last original is shorter.
      if (i >= c.originals) {
        EXPECT_EQ(sent[i].size(), SHARD_HEADER_BYTES + c.recovery_payload);
      }
    }
  }
}

TEST(Packetizer, LargestPictureGoesWithoutRecoveryAndOneByteMoreIsRefused) {
  // The bytes are not kept: 65,535 datagrams would take some 76 MB on top of the picture.
  Share share(false);
  share.add_viewer(9);
  // PICTURE_LIMIT is 65,535 * 1,140 = 74,709,900. One byte less leaves room for the marker, so the
  // last shard is exactly full. With all 65,535 numbers used by originals, no recovery shard fits,
  // although the viewer would call for some.
  const std::vector<uint8_t> largest(PICTURE_LIMIT - 1, 0x11);
  ASSERT_TRUE(share.packetizer.finish_picture(largest, 0));
  ASSERT_EQ(share.link->headers.size(), 65535u);
  EXPECT_EQ(share.link->headers.back().originals, 65535);
  EXPECT_EQ(share.link->headers.back().recoveries, 0);
  EXPECT_EQ(share.link->sizes.back(), SHARD_HEADER_BYTES + SHARD_BYTES);

  // Emptied so that the last check shows the refused picture sent nothing at all.
  share.link->clear();
  const std::vector<uint8_t> too_large(PICTURE_LIMIT, 0x11);
  const auto result = share.packetizer.finish_picture(too_large, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "a picture of 74709900 bytes is too large to send");
  EXPECT_TRUE(share.link->headers.empty());
}

TEST(Packetizer, SendsCompleteOriginalsEarlyAndTheRestAtTheEnd) {
  Share share;
  share.add_viewer(9);
  const auto picture = picture_of(4000);
  // The span is the picture so far, from its start, not just the new bytes. 1,000 bytes don't fill
  // a shard, so nothing goes yet. 2,500 fill two, and the other 220 wait.
  share.packetizer.shards_from_picture(2, std::span(picture).first(1000));
  EXPECT_TRUE(share.link->sent.empty());
  share.packetizer.shards_from_picture(2, std::span(picture).first(2500));
  ASSERT_EQ(share.link->sent.size(), 2u);
  for (const auto& h : share.link->headers) {
    // The counts are 0 because the picture's final size is not known when these go out.
    EXPECT_EQ(h.originals, 0);
    EXPECT_EQ(h.recoveries, 0);
    EXPECT_EQ(h.distance, 2);
  }
  EXPECT_EQ(share.link->sizes[0], SHARD_HEADER_BYTES + SHARD_BYTES);
  ASSERT_TRUE(share.packetizer.finish_picture(picture, 2));
  const auto& hs = share.link->headers;
  ASSERT_GE(hs.size(), 5u); // 4 originals and at least one recovery shard
  // finish_picture goes on after the two early shards and does not send them again. 4,001 bytes
  // make four originals.
  EXPECT_EQ(hs[2].index, 2);
  EXPECT_EQ(hs[2].originals, 4);
  EXPECT_EQ(hs[3].index, 3);
  for (const auto& h : hs)
    EXPECT_EQ(h.picture, hs[0].picture);
  EXPECT_EQ(share.packetizer.next_number(), 1u);

  // A distance change while the picture is open abandons it; the next picture starts fresh.
  share.link->clear();
  // Two originals go out with distance 0 before the next call says 1.
  share.packetizer.shards_from_picture(0, std::span(picture).first(2500));
  share.packetizer.shards_from_picture(1, picture);
  // Finishing an abandoned picture is no error: it returns success and sends nothing, so the
  // caller has to ask picture_abandoned().
  ASSERT_TRUE(share.packetizer.finish_picture(picture, 1));
  EXPECT_TRUE(share.packetizer.picture_abandoned());
  EXPECT_EQ(share.link->sent.size(), 2u) << "only what went out before the change";
  ASSERT_TRUE(share.packetizer.finish_picture(picture, 1));
  EXPECT_FALSE(share.packetizer.picture_abandoned());
  // The abandoned picture used up number 1, so its early shards can't be mistaken for those of the
  // next picture.
  EXPECT_EQ(share.link->headers.back().picture, 2u);
}

TEST(Packetizer, KeepsViewerStateAcrossPictures) {
  Share share;
  share.add_viewer(9, 0, 0);              // plans recovery shards
  share.add_viewer(10, 1'000'000'000, 0); // clean for long: none
  {
    // Held only for the setup and let go before finish_picture, which changes these same viewers.
    std::lock_guard lock(share.audience->mutex);
    share.audience->viewers[0].wants_key = true;
    share.audience->viewers[0].undecodable = std::pair{4u, 5u};
  }
  const auto picture = picture_of(11'400); // 11 originals
  ASSERT_TRUE(share.packetizer.finish_picture(picture, 0));
  std::lock_guard lock(share.audience->mutex);
  const Viewer& a = share.audience->viewers[0];
  const Viewer& b = share.audience->viewers[1];
  // Distance 0 makes this a key picture, which answers the request and clears the undecodable
  // range. handled_through is this picture's number, 0.
  EXPECT_FALSE(a.wants_key);
  EXPECT_FALSE(a.undecodable);
  EXPECT_EQ(a.handled_through, 0u);
  EXPECT_TRUE(a.key_time);
  // Counted by each viewer's own plan: the recovery shards planned for the first viewer are not
  // added to the second one's count.
  EXPECT_EQ(a.unreported_shards, 11u + plan_recovery_shards(0, 0, 11));
  EXPECT_EQ(b.unreported_shards, 11u);
  EXPECT_TRUE(share.packetizer.key_sent_at);
}

TEST(Broadcast, HistoryDropsTheOldestPastItsLimits) {
  Share share;
  // 513 one-shard pictures: far below 4 MiB, yet the first goes.
  for (int i = 0; i < 513; ++i)
    ASSERT_TRUE(share.packetizer.finish_picture(picture_of(10), i % 3 == 0 ? 0 : 1));
  {
    std::lock_guard lock(share.broadcast->history_mutex);
    const auto& h = share.broadcast->history;
    // Pictures 0 to 512 were sent and 0 was dropped. The front is number 1, sent with distance 1
    // and so no key, while index 2 is number 3, sent with distance 0.
    ASSERT_EQ(h.pictures.size(), 512u);
    EXPECT_EQ(h.pictures.front().number, 1u);
    EXPECT_EQ(h.pictures.back().number, 512u);
    EXPECT_EQ(h.held_bytes, 512u * (SHARD_HEADER_BYTES + 11));
    EXPECT_FALSE(h.pictures.front().key);
    EXPECT_TRUE(h.pictures[2].key);
    EXPECT_EQ(h.pictures.front().originals, 1);
  }
  // Pictures of 1,000 originals (1,160,000 bytes each): the fourth pushes the total past 4 MiB.
  const auto big = picture_of(1000 * SHARD_BYTES - 1);
  // Numbers 513 to 516. Three take 3,480,000 bytes and fit. Four would take 4,640,000, over the
  // 4,194,304 allowed, so 513 goes as well.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(share.packetizer.finish_picture(big, 0));
  std::lock_guard lock(share.broadcast->history_mutex);
  const auto& h = share.broadcast->history;
  EXPECT_LE(h.held_bytes, HISTORY_BYTES);
  uint64_t sum = 0;
  // Adds up the sizes anew to check both running totals, per picture and overall. A slot without a
  // datagram counts as 0.
  for (const auto& p : h.pictures) {
    uint64_t kept = 0;
    for (const auto& d : p.datagrams)
      kept += d ? d->size() : 0;
    EXPECT_EQ(kept, p.bytes);
    sum += p.bytes;
  }
  EXPECT_EQ(sum, h.held_bytes);
  // The small ones went first, then the oldest big one.
  EXPECT_EQ(h.pictures.size(), 3u);
  EXPECT_EQ(h.pictures.front().number, 514u);
  EXPECT_EQ(h.pictures.back().datagrams.size(), 1000u);
}

TEST(Broadcast, ResendBudgetGrowsByAQuarterUpToItsCap) {
  Share share;
  {
    std::lock_guard lock(share.broadcast->history_mutex);
    EXPECT_EQ(share.broadcast->history.resend_budget, RESEND_BUDGET);
    // The budget starts full, so it is emptied here to make growth visible.
    share.broadcast->history.resend_budget = 0;
  }
  ASSERT_TRUE(share.packetizer.finish_picture(picture_of(2279), 0)); // 1,160 + 1,160 bytes
  {
    std::lock_guard lock(share.broadcast->history_mutex);
    // A quarter of the 2,320 bytes sent.
    EXPECT_EQ(share.broadcast->history.resend_budget, 580u);
  }
  // Datagrams that are not valid shards are sent but neither kept nor counted.
  queue_datagram(*share.broadcast, SharedBytes(std::vector<uint8_t>{3, 7, 0, 1, 2}));
  // A copy of a real datagram one byte short, so its header still reads well and only the length
  // is wrong.
  std::vector<uint8_t> bad(share.link->sent[0]);
  bad.pop_back(); // an early original must be 1,140 bytes
  queue_datagram(*share.broadcast, SharedBytes(bad));
  // Two from the picture and the two bad ones.
  EXPECT_EQ(share.link->sent.size(), 4u);
  {
    std::lock_guard lock(share.broadcast->history_mutex);
    EXPECT_EQ(share.broadcast->history.resend_budget, 580u);
    EXPECT_EQ(share.broadcast->history.pictures.size(), 1u);
  }
  // A picture here is 11 datagrams with 11,621 bytes in all, adding about 2,905. Two hundred would
  // bring some 581,000, and the exact match below shows that growth stops at the cap.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(share.packetizer.finish_picture(picture_of(11'400), 1));
  std::lock_guard lock(share.broadcast->history_mutex);
  EXPECT_EQ(share.broadcast->history.resend_budget, RESEND_BUDGET);
}
