// The watching side's resend requests and viewer reports, on a clock the test moves and a link
// that records what goes out.
#include "common/src/datagram/datagram_kind.h"
#include "screen/src/watch/reception/reception.h"
#include "tests/screen/watch_fakes.h"

#include <gtest/gtest.h>

using namespace tarvi_screen::watch::reception;
using tarvi_common::datagram::PREFIX_BYTES;
using tarvi_common::datagram::SHARD_RESENT;
using tarvi_common::datagram::ShardHeader;
using tarvi_common::datagram::ShardRange;
using tarvi_common::datagram::U32Pair;
using tarvi_test::FakeLink;
using tarvi_test::shard_datagram;
using tarvi_test::shard_header;

namespace {

constexpr uint16_t OWN = 9;
constexpr uint16_t SHARER = 7;

struct Watch {
  Watch() : reception(std::chrono::steady_clock::now(), OWN, SHARER) {}

  void arrive(const ShardHeader& h, int64_t at) {
    const auto d = shard_datagram(h);
    reception.collector.handle_shard(at, std::span(d).subspan(PREFIX_BYTES));
  }
  // A whole one-shard key picture, handed to the decoder.
  void decode_key(uint32_t picture, int64_t at) {
    arrive(shard_header(picture, 0, 1, 0), at);
    ASSERT_TRUE(reception.queue().next_decodable());
  }
  // One pass's steps after decoding.
  void pass(int64_t now) {
    request_resends(reception, link, now);
    maybe_report(reception, link, now);
  }

  Reception reception;
  FakeLink link;
};

} // namespace

TEST(WatchReception, AsksForTheLastShardsOnlyOnceOverdueByOneAndAHalfMilliseconds) {
  Watch w;
  // Eight of ten originals, no recovery shards: the newest picture waits its deadline, the
  // latest arrival plus the shortest wait of 9 ms.
  for (uint16_t i = 0; i < 8; ++i)
    w.arrive(shard_header(0, i, 10, 0), 1'000 + i);
  const int64_t deadline = 1'007 + 9'000;
  request_resends(w.reception, w.link, deadline + OVERDUE_US - 1);
  EXPECT_TRUE(w.link.requests().empty());
  EXPECT_FALSE(w.reception.queue().at(0).missing_since);
  request_resends(w.reception, w.link, deadline + OVERDUE_US);
  const auto requests = w.link.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].sharer, SHARER);
  EXPECT_EQ(requests[0].picture, 0u);
  EXPECT_EQ(requests[0].ranges, (std::vector<ShardRange>{{8, 9}}));
}

TEST(WatchReception, AsksForWhatTheRecoveryShardsCannotMakeUp) {
  struct Case {
    const char* name;
    uint16_t originals; // 0: the count is not known yet
    std::vector<uint16_t> arrived;
    std::vector<ShardRange> asked;
  };
  const std::vector<Case> cases = {
      {"three missing, no recovery", 10, {0, 1, 2, 5, 6, 8, 9}, {{3, 4}, {7, 7}}},
      {"three missing, one recovery", 10, {0, 1, 2, 5, 6, 8, 9, 10}, {{3, 4}}},
      {"count unknown", 0, {0, 1, 4}, {{2, 3}, {5, 65535}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    const uint16_t recoveries = c.originals ? 2 : 0;
    for (uint16_t i : c.arrived)
      w.arrive(shard_header(0, i, c.originals, recoveries), 1'000 + i);
    // The next picture's first shard is the deadline of this one.
    w.arrive(shard_header(1, 0, 0, 0, 1), 2'000);
    request_resends(w.reception, w.link, 2'000 + OVERDUE_US);
    const auto requests = w.link.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].picture, 0u);
    EXPECT_EQ(requests[0].ranges, c.asked);
  }
}

TEST(WatchReception, AsksAtMostFiveTimesAndWaitsBetweenAsks) {
  Watch w;
  w.link.round_trip = std::chrono::microseconds(8'000); // wait 8 × 5/4 + 4 = 14 ms
  w.arrive(shard_header(0, 0, 4, 0), 0);
  w.arrive(shard_header(1, 0, 0, 0, 1), 100);
  int64_t now = 100 + OVERDUE_US;
  request_resends(w.reception, w.link, now);
  ASSERT_EQ(w.link.requests().size(), 1u);
  request_resends(w.reception, w.link, now + 13'999);
  EXPECT_EQ(w.link.requests().size(), 1u);
  for (int k = 0; k < 10; ++k) {
    now += 14'000;
    request_resends(w.reception, w.link, now);
  }
  EXPECT_EQ(w.link.requests().size(), MOST_REQUESTS);
  EXPECT_EQ(w.reception.queue().at(0).times_asked, MOST_REQUESTS);
}

TEST(WatchReception, FourOverduePicturesAreGivenUpAndThreeAreAskedFor) {
  for (uint32_t count : {3u, 4u}) {
    SCOPED_TRACE(count);
    Watch w;
    w.decode_key(0, 0);
    // Pictures 1..count, each on the one before, each with one of two originals.
    for (uint32_t p = 1; p <= count; ++p)
      w.arrive(shard_header(p, 0, 2, 0, 1), p * 1'000);
    request_resends(w.reception, w.link, 1'000'000);
    if (count == 4) {
      EXPECT_TRUE(w.link.requests().empty());
      EXPECT_EQ(w.reception.queue().given_up, 4u);
    } else {
      EXPECT_EQ(w.link.requests().size(), 3u);
      EXPECT_FALSE(w.reception.queue().given_up);
    }
  }
}

TEST(WatchReception, ReportsHaveTheirExactBytes) {
  Watch w;
  // The first pass reports at once: a key picture wanted, nothing else known.
  w.pass(0);
  auto raw = w.link.raw_reports();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0], (std::vector<uint8_t>{4, OWN, 0, SHARER, 0, 1, 0, 0, 0, 0}));

  // One picture of 10 originals, two of them resent, arrived 1 ms apart and sent 1 ms apart:
  // loss 0.2, no queueing delay, 8 first-time shards' bytes over the 60 ms since the last
  // report.
  w.link.clear();
  for (uint16_t i = 0; i < 10; ++i) {
    auto h = shard_header(0, i, 10, 0, 0, i >= 8 ? SHARD_RESENT : 0);
    h.time = 10'000 + i * 1'000;
    w.arrive(h, 10'000 + i * 1'000);
  }
  ASSERT_TRUE(w.reception.queue().next_decodable());
  w.pass(60'000);
  raw = w.link.raw_reports();
  ASSERT_EQ(raw.size(), 1u);
  // Bytes of the 8 first-time shards after the prefix: 8 × (17 + 1140) = 9256, × 8000 /
  // 60,000 µs = 1234 kbit/s (LEB128 0xD2 0x09); loss 0.2 is the float 0x3E4CCCCD.
  EXPECT_EQ(raw[0], (std::vector<uint8_t>{4, OWN, 0, SHARER, 0, 0, 0, 1, 0, 1, 0xCD, 0xCC, 0x4C,
                                          0x3E, 1, 0, 0xD2, 0x09}));
  EXPECT_FLOAT_EQ(w.reception.last_loss, 0.2f);
}

TEST(WatchReception, ReportsFollowTheirCadence) {
  Watch w;
  w.pass(0); // the first report at once
  struct Step {
    int64_t now;
    bool shard; // a first-time shard of the only picture arrives just before
    size_t reports;
  };
  // Idle: every 250 ms and the same each time.
  for (const Step s : {Step{249'999, false, 1}, Step{250'000, false, 2}, Step{499'999, false, 2},
                       Step{500'000, false, 3}}) {
    w.pass(s.now);
    EXPECT_EQ(w.link.reports().size(), s.reports) << s.now;
  }
  for (const auto& r : w.link.reports()) {
    EXPECT_TRUE(r.wants_key);
    EXPECT_FALSE(r.missing || r.newest || r.loss || r.delay_rate);
  }
  // While shards come: every 50 ms.
  w.decode_key(0, 510'000);
  EXPECT_EQ(w.link.reports().size(), 3u);
  w.pass(510'000); // wants_key went away: no fast report for that
  EXPECT_EQ(w.link.reports().size(), 3u);
  w.pass(549'999);
  EXPECT_EQ(w.link.reports().size(), 3u);
  w.pass(550'000);
  EXPECT_EQ(w.link.reports().size(), 4u);
  // A need that changes goes out within 5 ms: the queue waits 1.5 s on a picture and is
  // emptied, which wants a key picture.
  w.arrive(shard_header(1, 0, 2, 0, 1), 560'000);
  w.pass(600'000);
  const size_t before = w.link.reports().size();
  w.pass(560'000 + QUEUE_PATIENCE_US + 1);
  ASSERT_EQ(w.link.reports().size(), before + 1);
  EXPECT_TRUE(w.link.reports().back().wants_key);
  EXPECT_TRUE(w.reception.queue().empty());
  EXPECT_FALSE(w.reception.queue().last);
}

TEST(WatchReception, DelayAndRateOnlyFollowAFirstTimeShard) {
  Watch w;
  w.pass(0);
  auto resent = shard_header(0, 0, 2, 0, 0, SHARD_RESENT);
  w.arrive(resent, 1'000);
  w.pass(60'000);
  ASSERT_EQ(w.link.reports().size(), 2u);
  EXPECT_FALSE(w.link.reports()[1].delay_rate);
  auto fresh = shard_header(0, 1, 2, 0);
  fresh.time = 60'000; // arrives 5 ms later than its send time says
  w.arrive(fresh, 65'000);
  w.pass(120'000);
  ASSERT_EQ(w.link.reports().size(), 3u);
  ASSERT_TRUE(w.link.reports()[2].delay_rate);
  EXPECT_EQ(w.link.reports()[2].delay_rate->first, 0u); // the only offset is the baseline
}

TEST(WatchReception, ANewestPictureBeyondItsRecoveryShardsIsAskedForAtOnce) {
  // One original and all four recovery shards of ten originals: five more are needed, more
  // than recovery shards could bring, so the picture does not wait for the usual deadline.
  Watch w;
  w.arrive(shard_header(0, 0, 10, 4), 0);
  for (uint16_t i = 10; i < 14; ++i)
    w.arrive(shard_header(0, i, 10, 4), i);
  request_resends(w.reception, w.link, 13 + OVERDUE_US - 1);
  EXPECT_TRUE(w.link.requests().empty());
  request_resends(w.reception, w.link, 13 + OVERDUE_US);
  const auto requests = w.link.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ranges, (std::vector<ShardRange>{{1, 5}}));
}
