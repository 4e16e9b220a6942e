// The thread "watch" with scripted devices, a queue the test fills and a clock that moves only
// when the thread waits.
#include "screen/src/watch/watch_thread.h"
#include "tests/screen/watch_fakes.h"

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <random>

using namespace tarvi_screen::watch;
using tarvi_common::datagram::DatagramKind;
using tarvi_common::datagram::PREFIX_BYTES;
using tarvi_common::video::WatchPoll;
using tarvi_test::FakeLink;
using tarvi_test::shard_datagram;
using tarvi_test::shard_header;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

struct Script {
  int decoder_failures = 0; // attempts whose decoder does not open
  int decodes = 0;
  int hand_overs = 0;
  int presents = 0;
  std::function<void()> during_decode; // what a decode costs: the test moves its clock
};

class ScriptedDecoder : public PictureDecoder {
public:
  explicit ScriptedDecoder(Script& s) : script_(s) {}
  tarvi::Result<DecodedFrame> decode(std::span<const uint8_t>) override {
    ++script_.decodes;
    if (script_.during_decode)
      script_.during_decode();
    DecodedFrame f;
    f.texture = this;
    f.width = f.room_width = 64;
    f.height = f.room_height = 32;
    return f;
  }

private:
  Script& script_;
};

class ScriptedPresenter : public PicturePresenter {
public:
  explicit ScriptedPresenter(Script& s) : script_(s) {}
  tarvi::Result<> hand_over(const DecodedFrame&) override {
    ++script_.hand_overs;
    return {};
  }
  tarvi::Result<> present() override {
    ++script_.presents;
    return {};
  }

private:
  Script& script_;
};

class ScriptedDevices : public WatchDevices {
public:
  explicit ScriptedDevices(Script& s) : script_(s) {}
  tarvi::Result<std::vector<DeviceChoice>> candidates(uint64_t) override {
    return std::vector<DeviceChoice>{{"test card", nullptr}};
  }
  tarvi::Result<std::unique_ptr<PictureDecoder>> open_decoder(const DeviceChoice&) override {
    if (script_.decoder_failures > 0) {
      --script_.decoder_failures;
      return tarvi::fail("the GPU can't decode HEVC");
    }
    return std::make_unique<ScriptedDecoder>(script_);
  }
  tarvi::Result<std::unique_ptr<PicturePresenter>> open_presenter(const DeviceChoice&, uint64_t,
                                                                  StageSharedHandle) override {
    return std::make_unique<ScriptedPresenter>(script_);
  }

private:
  Script& script_;
};

// A watch on a clock that moves by each wait the thread asks for while nothing is queued.
struct Harness {
  Harness() {
    setup.stage = std::make_shared<StageShared>();
    setup.own_peer = 9;
    setup.sharer = 7;
    setup.link = link;
    setup.status =
        std::make_shared<WatchStatusFn>([this](WatchStatus s) { statuses.push_back(s); });
    setup.started = now;
    setup.devices = std::make_shared<ScriptedDevices>(script);
  }

  // Queues a one-shard picture.
  void queue_picture(uint32_t number, uint8_t distance) {
    auto d = shard_datagram(shard_header(number, 0, 1, 0, distance));
    items.push_back(std::vector<uint8_t>(d.begin() + PREFIX_BYTES, d.end()));
  }

  void run() {
    reception.emplace(setup.started, setup.own_peer, setup.sharer);
    const WatchSource source{[this] { return now; },
                             [this](microseconds wait) {
                               most_held = std::max(most_held, reception->queue().held_bytes());
                               WatchPoll p;
                               if (!items.empty()) {
                                 current = std::move(items.front());
                                 items.pop_front();
                                 p.kind = WatchPoll::Kind::Datagram;
                                 p.datagram_kind = DatagramKind::Shard;
                                 p.arrival = now;
                                 p.payload = current;
                                 return p;
                               }
                               if (now >= close_at) {
                                 p.kind = WatchPoll::Kind::Closed;
                                 return p;
                               }
                               now = std::min(now + std::max(wait, microseconds(1)), close_at);
                               p.kind = WatchPoll::Kind::Empty;
                               return p;
                             },
                             stopped};
    run_watch(setup, *reception, source);
  }

  template <typename T> std::vector<T> of_kind() const {
    std::vector<T> out;
    for (const auto& s : statuses)
      if (auto* v = std::get_if<T>(&s.value))
        out.push_back(*v);
    return out;
  }

  std::optional<reception::Reception> reception;
  size_t most_held = 0;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  Clock::time_point close_at = Clock::time_point::max();
  std::function<bool()> stopped;
  std::deque<std::vector<uint8_t>> items;
  std::vector<uint8_t> current;
  Script script;
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::vector<WatchStatus> statuses;
  WatchSetup setup;
};

} // namespace

TEST(WatchThread, GivesUpOnlyAfterSixFailuresInARow) {
  {
    Harness h;
    h.script.decoder_failures = 6;
    h.run(); // ends by itself
    const auto failed = h.of_kind<WatchStatus::Failed>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, "this computer can't decode HEVC: the GPU can't decode HEVC");
    EXPECT_EQ(h.script.decoder_failures, 0);
  }
  {
    Harness h;
    h.script.decoder_failures = 5;
    h.close_at = h.now + std::chrono::seconds(5);
    h.run();
    EXPECT_TRUE(h.of_kind<WatchStatus::Failed>().empty());
  }
}

TEST(WatchThread, AQueueClosedDuringThePauseEndsWithoutAStatus) {
  Harness h;
  h.script.decoder_failures = 1;
  h.close_at = h.now + milliseconds(100); // inside the 500 ms pause after the failure
  h.run();
  EXPECT_TRUE(h.statuses.empty());
}

TEST(WatchThread, DecodesBothPicturesOfAPassAndShowsTheNewer) {
  Harness h;
  h.queue_picture(0, 0);
  h.queue_picture(1, 1);
  h.close_at = h.now + milliseconds(1);
  h.run();
  EXPECT_EQ(h.script.decodes, 2);
  EXPECT_EQ(h.script.hand_overs, 1);
  EXPECT_EQ(h.script.presents, 1);
  ASSERT_FALSE(h.statuses.empty());
  EXPECT_EQ(h.statuses[0], WatchStatus(WatchStatus::PictureSize{64, 32})); // one size, first
  EXPECT_EQ(h.of_kind<WatchStatus::PictureSize>().size(), 1u);
}

// A watch that is stopped or replaced goes at once, however many pictures wait: a sharer's
// stream may take seconds a picture to decode.
TEST(WatchThread, AStopEndsTheWatchBetweenPictures) {
  Harness h;
  h.queue_picture(0, 0);
  for (uint32_t n = 1; n < 10; ++n)
    h.queue_picture(n, 1);
  h.stopped = [&] { return h.script.decodes >= 2; };
  h.close_at = h.now + milliseconds(1); // closed too, but only after the queued pictures
  h.run();
  EXPECT_EQ(h.script.decodes, 2);
  EXPECT_EQ(h.script.presents, 0); // neither the stopped picture nor the one before it
}

// A decoder slower than the stream: after a picture that came longer ago than the queue's
// patience, the backlog goes, the newest decoded picture is shown, and the next report asks
// for a key picture, instead of decoding pictures that can only be shown late.
TEST(WatchThread, APassThatFellBehindDropsItsBacklog) {
  Harness h;
  h.queue_picture(0, 0);
  for (uint32_t n = 1; n < 30; ++n)
    h.queue_picture(n, 1);
  h.script.during_decode = [&] { h.now += milliseconds(200); };
  h.close_at = h.now + std::chrono::seconds(3);
  h.run();
  // Pictures decoded at 0, 200, ..., 1400 ms; the one taken at 1600 ms came 1.6 s before.
  EXPECT_EQ(h.script.decodes, 8);
  EXPECT_EQ(h.script.hand_overs, 1);
  const auto reports = h.link->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports.back().wants_key);
}

TEST(WatchThread, SendsStatisticsOncePerHalfSecond) {
  {
    Harness h;
    h.close_at = h.now + microseconds(499'999);
    h.run();
    EXPECT_TRUE(h.of_kind<WatchStatus::Statistics>().empty());
  }
  {
    Harness h;
    h.close_at = h.now + milliseconds(1'200);
    h.run();
    const auto statistics = h.of_kind<WatchStatus::Statistics>();
    ASSERT_EQ(statistics.size(), 2u);
    EXPECT_EQ(statistics[0].fps, 0.0f);
    EXPECT_FALSE(statistics[0].delay);
  }
  // Reports went out on the way: the first at once, asking for a key picture.
  Harness h;
  h.close_at = h.now + milliseconds(10);
  h.run();
  const auto reports = h.link->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_TRUE(reports[0].wants_key);
  EXPECT_EQ(reports[0].sharer, 7);
}

TEST(WatchThread, HostileShardsStayWithinTheQueueBoundAndEndNoWatch) {
  Harness h;
  std::mt19937 random(7);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  uint32_t picture = 0;
  for (int k = 0; k < 6'000; ++k) {
    tarvi_common::datagram::ShardHeader hd = shard_header(picture, 0, 1, 0);
    switch (k % 5) {
    case 0: // forged counts: the most originals and recovery shards a header can announce
      hd.originals = static_cast<uint16_t>(1 + pick(65535));
      hd.recoveries = static_cast<uint16_t>(65535 - hd.originals);
      hd.index = static_cast<uint16_t>(pick(hd.originals));
      break;
    case 1: // picture numbers jumping forwards and back
      picture += pick(2) ? 1 + pick(300) : -pick(50);
      hd.picture = picture;
      hd.originals = 40;
      hd.index = static_cast<uint16_t>(pick(39));
      break;
    case 2: // layers flipping on key pictures
      hd.layer = static_cast<uint8_t>(pick(4));
      hd.originals = 30;
      hd.index = static_cast<uint16_t>(pick(29));
      break;
    case 3: // the far recovery shard: one original and the last possible recovery index
      hd.originals = 1;
      hd.recoveries = 65534;
      hd.index = 65534;
      break;
    default: // originals not yet known, indices spread wide
      hd.originals = 0;
      hd.index = static_cast<uint16_t>(pick(65534));
      hd.distance = static_cast<uint8_t>(pick(3));
      break;
    }
    auto d = shard_datagram(hd, hd.index + 1u == hd.originals && pick(2)
                                    ? 1 + pick(1140)
                                    : tarvi_common::video::SHARD_BYTES);
    h.items.push_back(std::vector<uint8_t>(d.begin() + PREFIX_BYTES, d.end()));
  }
  // Then a sound sharer again: the watch goes on with it.
  h.queue_picture(10'000'000, 0);
  h.queue_picture(10'000'001, 1);
  h.close_at = h.now + std::chrono::seconds(2);
  h.run();
  EXPECT_LE(h.most_held, tarvi_common::video::QUEUE_HELD_BYTES);
  EXPECT_TRUE(h.of_kind<WatchStatus::Failed>().empty());
  EXPECT_EQ(h.script.decodes, 2);
}
