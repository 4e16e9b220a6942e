// Rebuilding pictures from the shards that arrive: the packetizer's own datagrams with losses,
// the queue's order rules, and headers made up to hurt.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/video/packetizer.h"
#include "common/src/video/shard_collector.h"
#include "common/src/video/shard_layout.h"
#include "tests/common/recording_link.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace tarvi_common::video;
using tarvi_common::datagram::PREFIX_BYTES;
using tarvi_common::datagram::SHARD_RESENT;
using tarvi_common::datagram::ShardHeader;
using tarvi_test::RecordingLink;

namespace {

// Sends pictures through a real packetizer to one viewer whose loss sets the recovery count.
struct Sender {
  // The single viewer, 9, is entered twice: in the audience with its loss, and in the packetizer's
  // own list of viewers.
  explicit Sender(float loss = 0.05f, uint8_t layer = 0)
      : link(std::make_shared<RecordingLink>()),
        audience(std::make_shared<Audience>(make_wake_event())),
        broadcast(std::make_shared<Broadcast>(7, link, nullptr)),
        packetizer(layer, 7, audience, broadcast) {
    Viewer v;
    v.peer = 9;
    v.loss = loss;
    audience->viewers.push_back(v);
    packetizer.viewers.push_back(9);
  }

  // The datagrams of one picture.
  std::vector<std::vector<uint8_t>> send(const std::vector<uint8_t>& picture, uint8_t distance) {
    // The link records everything sent, so it is emptied first and the result holds this picture's
    // datagrams alone.
    link->clear();
    EXPECT_TRUE(packetizer.finish_picture(picture, distance));
    return link->sent;
  }

  std::shared_ptr<RecordingLink> link;
  std::shared_ptr<Audience> audience;
  std::shared_ptr<Broadcast> broadcast;
  Packetizer packetizer;
};

// The generator comes by reference so that successive pictures differ, while the fixed seeds in
// the tests keep its sequence the same from run to run.
std::vector<uint8_t> random_picture(std::mt19937& rng, size_t size) {
  std::vector<uint8_t> p(size);
  for (auto& b : p)
    b = static_cast<uint8_t>(rng());
  return p;
}

// The collector takes a shard without the datagram's prefix, so that is cut off here. The arrival
// time is in microseconds.
void deliver(ShardCollector& c, const std::vector<uint8_t>& datagram, int64_t at) {
  c.handle_shard(at, std::span(datagram).subspan(PREFIX_BYTES));
}

// A shard datagram made by hand.
std::vector<uint8_t> shard(ShardHeader h, size_t payload_bytes, uint8_t fill = 0x55) {
  std::vector<uint8_t> d;
  std::vector<uint8_t> payload(payload_bytes, fill);
  tarvi_common::datagram::write_video_datagram(d, h, h.index, payload);
  return d;
}

// A distance of 0 makes a key picture; otherwise the picture refers to the one that many numbers
// back. Zero for both counts makes an early original, one that does not yet say how many shards
// its picture has.
ShardHeader header(uint32_t picture, uint16_t index, uint16_t n, uint16_t r, uint8_t distance = 0,
                   uint8_t layer = 0) {
  ShardHeader h;
  h.peer = 7;
  h.layer = layer;
  h.distance = distance;
  h.index = index;
  h.originals = n;
  h.recoveries = r;
  h.picture = picture;
  return h;
}

} // namespace

// One collector serves all 150 rounds, so a picture left incomplete in one round must not hold up
// the key picture of the next.
TEST(Reassembly, RebuildsWithinThePlannedLossAndNeverReturnsAWrongPicture) {
  std::mt19937 rng(99);
  ShardCollector c(std::chrono::steady_clock::now());
  int64_t t = 0;
  int rebuilt = 0, missing = 0;
  for (int round = 0; round < 150; ++round) {
    const float loss = std::uniform_real_distribution<float>(0.01f, 0.3f)(rng);
    Sender s(loss);
    // Each call uses up one picture number, so the picture sent in round k gets number k, as
    // checked below.
    for (int skip = 0; skip < round; ++skip)
      s.packetizer.begin_picture(1); // keep the numbers going up across senders
    size_t size = std::uniform_int_distribution<size_t>(0, 30'000)(rng);
    if (round % 7 == 0)
      size = size / SHARD_BYTES * SHARD_BYTES; // ends with the lone marker
    const auto picture = random_picture(rng, size);
    auto datagrams = s.send(picture, 0);
    // The end marker needs a byte of its own, hence the + 1: an empty picture has one original,
    // and one of exactly 3 × SHARD_BYTES has four. What is sent beyond n is recovery shards.
    const size_t n = size / SHARD_BYTES + 1, r = datagrams.size() - n;
    ASSERT_GE(r, 1u);
    // Lose up to r shards, or one more than that every third round.
    const size_t lose = round % 3 == 2 ? std::min(r + 1, datagrams.size())
                                       : std::uniform_int_distribution<size_t>(0, r)(rng);
    std::shuffle(datagrams.begin(), datagrams.end(), rng);
    // After the shuffle, cutting the tail loses a random mix of originals and recovery shards.
    datagrams.resize(datagrams.size() - lose);
    for (const auto& d : datagrams)
      deliver(c, d, t += 100);
    auto got = c.queue.next_decodable();
    // Any n of the n + r shards are enough. With r + 1 lost only n - 1 are left, and the picture
    // must stay missing instead of coming out wrong.
    if (lose <= r) {
      ASSERT_TRUE(got) << "round " << round << ": " << lose << " of " << n << "+" << r << " lost";
      EXPECT_EQ(got->number, static_cast<uint32_t>(round));
      EXPECT_EQ(got->bytes, picture);
      const bool original_lost =
          std::count_if(datagrams.begin(), datagrams.end(), [&](const auto& d) {
            return tarvi_common::datagram::read_shard_header(d)->index < n;
          }) < static_cast<std::ptrdiff_t>(n);
      // The flag is checked in one direction only: in shuffled order a recovery shard can complete
      // the picture before the last original arrives, even when none was lost.
      if (original_lost) {
        EXPECT_TRUE(got->repaired);
      }
      ++rebuilt;
    } else {
      EXPECT_FALSE(got) << "round " << round;
      ++missing;
    }
  }
  // Guards against a run that tests only one side. Every third round loses too much, which makes
  // 50 missing and 100 rebuilt.
  EXPECT_GT(rebuilt, 50);
  EXPECT_GT(missing, 20);
}

TEST(Reassembly, RestoresLengthsFromTheEndMarker) {
  std::mt19937 rng(5);
  // One original of 1,000 bytes rebuilt from one recovery shard of 1,002 bytes.
  {
    Sender s;
    const auto picture = random_picture(rng, 1000);
    const auto d = s.send(picture, 0);
    ASSERT_EQ(d.size(), 2u);
    // 20 bytes precede the payload. The original is 1,000 bytes and the marker, 1,001 in all, and
    // its recovery shard is padded to an even 1,002.
    ASSERT_EQ(d[1].size(), 20u + 1002);
    ShardCollector c(std::chrono::steady_clock::now());
    deliver(c, d[1], 10);
    auto got = c.queue.next_decodable();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, picture);
    EXPECT_TRUE(got->repaired);
  }
  // A last original holding only the marker, received and rebuilt.
  for (bool lose_last : {false, true}) {
    Sender s;
    const auto picture = random_picture(rng, 3 * SHARD_BYTES);
    auto d = s.send(picture, 0);
    // Three full shards of picture make four originals, so index 3 is the one with nothing but the
    // marker.
    if (lose_last)
      d.erase(d.begin() + 3);
    ShardCollector c(std::chrono::steady_clock::now());
    for (const auto& x : d)
      deliver(c, x, 10);
    auto got = c.queue.next_decodable();
    ASSERT_TRUE(got) << lose_last;
    EXPECT_EQ(got->bytes, picture);
  }
  // Without a marker the picture never completes.
  {
    ShardCollector c(std::chrono::steady_clock::now());
    // The only original has arrived, but it is all zeros, so nothing tells where the picture ends.
    deliver(c, shard(header(0, 0, 1, 0), 10, 0x00), 10);
    EXPECT_FALSE(c.queue.next_decodable());
  }
}

TEST(Reassembly, HandsOverInDecodableOrder) {
  ShardCollector c(std::chrono::steady_clock::now());
  // Picture 0 (key) incomplete, picture 1 complete but not key: nothing to hand over.
  deliver(c, shard(header(0, 0, 2, 0, 0), SHARD_BYTES), 1);
  // A single marker byte is a complete picture of zero bytes, which lets the order rules be tested
  // without real content.
  deliver(c, shard(header(1, 0, 1, 0, 1), 1, END_MARKER), 2);
  EXPECT_FALSE(c.queue.next_decodable());
  // A complete key picture 2 drops what lies before it and goes first; then 3 refers to it.
  deliver(c, shard(header(2, 0, 1, 0, 0), 1, END_MARKER), 3);
  // Pictures 0 and 1 are gone as soon as the key picture is complete, before anything is asked
  // for.
  EXPECT_EQ(c.queue.size(), 1u);
  deliver(c, shard(header(3, 0, 1, 0, 1), 1, END_MARKER), 4);
  deliver(c, shard(header(5, 0, 1, 0, 1), 1, END_MARKER), 5); // refers to 4, never handed
  auto a = c.queue.next_decodable();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->number, 2u);
  EXPECT_TRUE(a->key);
  EXPECT_TRUE(a->bytes.empty());
  auto b = c.queue.next_decodable();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->number, 3u);
  EXPECT_FALSE(c.queue.next_decodable()) << "5 refers to 4, which was never handed over";
  // Picture 6 refers to 3 (distance 3): handed over, dropping 4 and 5.
  deliver(c, shard(header(6, 0, 1, 0, 3), 1, END_MARKER), 6);
  auto d = c.queue.next_decodable();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->number, 6u);
  EXPECT_TRUE(c.queue.empty());
  EXPECT_EQ(*c.queue.last, 6u);
  // Bit k stands for the picture k before the last one handed over: bit 0 is 6 and bit 3 is 6 - 3
  // = 3.
  EXPECT_EQ(c.queue.decoded & 0b1001, 0b1001u); // 6 and 3

  // Older than the queue: dropped. 300 ahead: the queue starts again there.
  deliver(c, shard(header(4, 0, 1, 0, 1), 1, END_MARKER), 7);
  EXPECT_TRUE(c.queue.empty());
  deliver(c, shard(header(8, 0, 2, 0, 1), SHARD_BYTES), 8);
  // Picture 7 has not been seen, but it follows the last one handed over, so it holds a position
  // in front of 8.
  ASSERT_EQ(c.queue.size(), 2u);
  EXPECT_EQ(c.queue.front().number, 7u);
  deliver(c, shard(header(308, 0, 2, 0, 1), SHARD_BYTES), 9);
  ASSERT_EQ(c.queue.size(), 1u);
  EXPECT_EQ(c.queue.front().number, 308u);
  // The restart also forgets the last picture handed over.
  EXPECT_FALSE(c.queue.last);
}

TEST(Reassembly, CountsOnlyFreshOriginalsAsReceived) {
  ShardCollector c(std::chrono::steady_clock::now());
  // The high loss is there to get at least two recovery shards, which the size check below makes
  // sure of.
  Sender s(0.3f);
  std::mt19937 rng(3);
  const auto picture = random_picture(rng, 4 * SHARD_BYTES + 10); // 5 originals
  auto d = s.send(picture, 0);
  ASSERT_GE(d.size(), 7u);
  // The flag is set directly in the finished datagram, in the header byte at offset 5.
  d[1][5] |= SHARD_RESENT; // original 1 comes as a resent copy
  deliver(c, d[0], 10);
  deliver(c, d[1], 20);
  deliver(c, d[2], 30);
  deliver(c, d[5], 40); // recovery shards stand in for originals 3 and 4
  deliver(c, d[6], 50);
  auto got = c.queue.next_decodable();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, picture);
  EXPECT_TRUE(got->repaired);
  // All 5 originals are expected, but only 0 and 2 count as received: 1 was a resent copy, and 3
  // and 4 were rebuilt. Three originals and two recovery shards still give the five needed.
  EXPECT_EQ(c.queue.expected, 5u);
  EXPECT_EQ(c.queue.received, 2u);
  // The resent shard left the offsets alone: only fresh ones set the report's figures.
  EXPECT_EQ(c.report_first_arrival, 10);
}

// Arrival times are in microseconds, so 1'050'000 is 50 ms after the first shard.
TEST(Reassembly, FollowsTheLayerOfKeyPicturesOrAfterSilence) {
  ShardCollector c(std::chrono::steady_clock::now());
  deliver(c, shard(header(0, 0, 2, 0, 0, 0), SHARD_BYTES), 1'000'000);
  ASSERT_EQ(c.layer, 0);
  deliver(c, shard(header(10, 0, 2, 0, 1, 1), SHARD_BYTES), 1'050'000);
  EXPECT_EQ(c.layer, 0) << "50 ms of quiet: a non-key picture of another layer is dropped";
  deliver(c, shard(header(11, 0, 2, 0, 1, 1), SHARD_BYTES), 1'150'001);
  EXPECT_EQ(c.layer, 1) << "more than 100 ms of quiet: switch";
  // Switching starts the queue afresh: picture 0 of the old layer is gone and 11 stands alone.
  ASSERT_EQ(c.queue.size(), 1u);
  EXPECT_EQ(c.queue.front().number, 11u);
  deliver(c, shard(header(1, 0, 2, 0, 0, 0), SHARD_BYTES), 1'150'002);
  EXPECT_EQ(c.layer, 0) << "a key picture switches at once";
  deliver(c, shard(header(12, 0, 2, 0, 0, 1), SHARD_BYTES), 1'150'003);
  EXPECT_EQ(c.layer, 1);
  // This shard is of a key picture and comes almost 250 ms after the last one, so either rule
  // would switch. It does not, because layer 0 has already shown picture 1.
  deliver(c, shard(header(1, 1, 2, 0, 0, 0), SHARD_BYTES), 1'400'000);
  EXPECT_EQ(c.layer, 1) << "an older picture of a known layer never switches back";
}

TEST(Reassembly, DropsShardsThatDisagreeWithTheirPicture) {
  struct Case {
    const char* what;
    ShardHeader first;
    size_t first_bytes;
    ShardHeader second;
    size_t second_bytes;
  };
  // In each pair the first shard is accepted and the second contradicts it. A count-less original
  // is never the last one, so index 2 cannot be count-less in a picture of 3, and a count-less
  // index 4 means more than the 5 originals announced later.
  const Case cases[] = {
      {"other original count", header(0, 0, 3, 1), SHARD_BYTES, header(0, 1, 4, 1), SHARD_BYTES},
      {"other recovery count", header(0, 0, 3, 1), SHARD_BYTES, header(0, 1, 3, 2), SHARD_BYTES},
      {"other distance", header(0, 0, 3, 1, 0), SHARD_BYTES, header(0, 1, 3, 1, 1), SHARD_BYTES},
      {"same index twice", header(0, 0, 3, 1), SHARD_BYTES, header(0, 0, 3, 1), SHARD_BYTES},
      {"count-less at the last index", header(0, 0, 3, 1), SHARD_BYTES, header(0, 2, 0, 0),
       SHARD_BYTES},
      {"counts below a count-less index", header(0, 4, 0, 0), SHARD_BYTES, header(0, 1, 5, 1),
       SHARD_BYTES},
      {"recovery of another length", header(0, 1, 1, 2), 1002, header(0, 2, 1, 2), 1140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShardCollector col(std::chrono::steady_clock::now());
    deliver(col, shard(c.first, c.first_bytes), 1);
    const auto held = col.queue.held_bytes();
    // A held shard is charged a full SHARD_BYTES whatever its length; the 1,002-byte recovery
    // shard counts the same.
    ASSERT_EQ(held, SHARD_BYTES);
    deliver(col, shard(c.second, c.second_bytes), 2);
    EXPECT_EQ(col.queue.held_bytes(), held);
  }
}

TEST(Reassembly, RejectsHeadersThatCannotBelongToAPicture) {
  struct Case {
    const char* what;
    ShardHeader h;
    size_t bytes;
    bool valid;
  };
  // At most 65,535 originals fit, with indexes 0 to 65,534. An early original needs another after
  // it, so 65,533 is the highest it can have. With counts 3 + 1 the indexes run from 0 to 3, which
  // puts 4 outside, and 65,535 + 1 no longer fits in 16 bits.
  const Case cases[] = {
      {"early original", header(0, 65533, 0, 0), SHARD_BYTES, true},
      {"early original at the last index", header(0, 65534, 0, 0), SHARD_BYTES, false},
      {"early original short", header(0, 0, 0, 0), 1000, false},
      {"early original with recoveries", header(0, 0, 0, 1), SHARD_BYTES, false},
      {"counts past 16 bits", header(0, 0, 65535, 1), SHARD_BYTES, false},
      {"index past the counts", header(0, 4, 3, 1), SHARD_BYTES, false},
      {"inner original short", header(0, 1, 3, 1), 1000, false},
      {"last original empty", header(0, 2, 3, 1), 0, false},
      {"last original", header(0, 2, 3, 1), 1, true},
      {"recovery short", header(0, 3, 3, 1), 1000, false},
      {"single-original recovery odd", header(0, 1, 1, 1), 1001, false},
      {"single-original recovery even", header(0, 1, 1, 1), 1002, true},
      {"single-original recovery too long", header(0, 1, 1, 1), 1142, false},
  };
  for (const auto& c : cases) {
    // The rule is checked by itself and again through the collector, which must hold nothing of a
    // shard that fails it.
    EXPECT_EQ(valid_shard(c.h, c.bytes), c.valid) << c.what;
    ShardCollector col(std::chrono::steady_clock::now());
    deliver(col, shard(c.h, c.bytes), 1);
    EXPECT_EQ(col.queue.held_bytes(), c.valid ? SHARD_BYTES : 0) << c.what;
  }
  ShardCollector col(std::chrono::steady_clock::now());
  std::vector<uint8_t> cut = shard(header(0, 0, 1, 0), 1);
  // One byte less than the 20 that come before the payload, so the header itself is incomplete.
  cut.resize(19);
  deliver(col, cut, 1);
  EXPECT_EQ(col.total_bytes, 0u);
}

TEST(Reassembly, HoldsOnlyWhatArrivesAndNeverPastItsLimit) {
  // Forged headers announcing 65,535 originals for every queue position cost one slot each.
  ShardCollector c(std::chrono::steady_clock::now());
  // Index 60,000 would be costly if memory were set aside by index or by announced count.
  for (uint32_t p = 0; p < QUEUE_POSITIONS; ++p)
    deliver(c, shard(header(p, 60'000, 65'535, 0, 1), SHARD_BYTES), p);
  EXPECT_EQ(c.queue.size(), QUEUE_POSITIONS);
  EXPECT_EQ(c.queue.held_bytes(), QUEUE_POSITIONS * SHARD_BYTES);

  // A flood past the limit drops the oldest pictures; a real picture still gets through.
  const size_t limit = 64 * SHARD_BYTES;
  ShardCollector small(std::chrono::steady_clock::now(), limit);
  for (uint32_t p = 0; p < 200; ++p)
    for (uint16_t i = 0; i < 5; ++i) {
      deliver(small, shard(header(p, i, 65'535, 0, 1), SHARD_BYTES), p);
      // Checked after every shard, since the limit must hold during the flood and not only at its
      // end.
      EXPECT_LE(small.queue.held_bytes(), limit);
    }
  Sender s(0.1f);
  // The flood used numbers 0 to 199, so the real picture becomes 200 and is newer than all of
  // them.
  for (int i = 0; i < 200; ++i)
    s.packetizer.begin_picture(1);
  std::mt19937 rng(8);
  // 30 full shards make 31 originals, under half of the 64 slots, so the picture fits once older
  // ones are dropped.
  const auto picture = random_picture(rng, 30 * SHARD_BYTES);
  for (const auto& d : s.send(picture, 0))
    deliver(small, d, 1000);
  auto got = small.queue.next_decodable();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, picture);
  EXPECT_LE(small.queue.held_bytes(), limit);
}

TEST(Reassembly, TakesWhatIsWaitingAfterTheFirstWait) {
  const auto start = std::chrono::steady_clock::now();
  ShardCollector c(start);
  const auto key = shard(header(0, 0, 1, 0), 1, END_MARKER);
  std::vector<uint8_t> timing(1, 0);
  // Seven bits per byte, lowest first: 0x68 + 7 × 128 = 104 + 896 = 1,000. The high bit of 0xE8
  // says that another byte follows.
  timing = {0xE8, 0x07, 0x05}; // mean 1000 µs, half round trip 5 µs
  std::vector<WatchPoll> items;
  auto datagram = [&](tarvi_common::datagram::DatagramKind kind, std::span<const uint8_t> bytes) {
    WatchPoll p;
    p.kind = WatchPoll::Kind::Datagram;
    p.datagram_kind = kind;
    p.arrival = start + std::chrono::milliseconds(1);
    p.payload = bytes;
    return p;
  };
  std::vector<std::chrono::microseconds> waits;
  // Stands in for the real wait: it notes how long it was asked to wait and hands out the items in
  // order, then an empty result once they run out.
  auto poll = [&](std::chrono::microseconds wait) {
    waits.push_back(wait);
    if (items.empty())
      return WatchPoll{};
    auto p = items.front();
    items.erase(items.begin());
    return p;
  };
  items = {
      datagram(tarvi_common::datagram::DatagramKind::Shard, std::span(key).subspan(PREFIX_BYTES)),
      WatchPoll{WatchPoll::Kind::StageChanged},
      datagram(tarvi_common::datagram::DatagramKind::ShareTiming, timing)};
  // The stage change comes second of three, yet the timing after it is still taken in. The change
  // is reported only when nothing more is waiting.
  EXPECT_EQ(picture_from_shards(c, std::chrono::milliseconds(5), poll), Collected::StageChanged);
  EXPECT_EQ(waits.front(), std::chrono::milliseconds(5));
  EXPECT_EQ(waits.back(), std::chrono::microseconds(0));
  // Three items and the empty result that ends the round. Only the first poll may wait; the later
  // ones take what is already there.
  EXPECT_EQ(waits.size(), 4u);
  ASSERT_TRUE(c.timing);
  EXPECT_EQ(c.timing->mean_us, 1000u);
  EXPECT_EQ(c.timing->half_rtt_us, 5u);
  EXPECT_TRUE(c.queue.next_decodable());
  // Nothing is left in items and the key picture was handed over above, so this round has nothing
  // to report.
  EXPECT_EQ(picture_from_shards(c, std::chrono::milliseconds(5), poll), Collected::Nothing);
  items = {WatchPoll{WatchPoll::Kind::Closed}};
  EXPECT_EQ(picture_from_shards(c, std::chrono::milliseconds(5), poll), Collected::Closed);
  // A timing body that does not decode leaves the pair in place.
  const std::vector<uint8_t> cut = {0xE8};
  items = {datagram(tarvi_common::datagram::DatagramKind::ShareTiming, cut)};
  picture_from_shards(c, std::chrono::milliseconds(5), poll);
  EXPECT_EQ(c.timing->mean_us, 1000u);
}
