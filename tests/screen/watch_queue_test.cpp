// The queue into the thread "watch": order, closing, and the bound on what a stalled thread
// lets pile up.
#include "screen/src/watch/watch_queue.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tarvi_screen::watch;
using tarvi_common::video::WatchPoll;
using Kind = WatchPoll::Kind;

namespace {
WatchItem datagram(uint8_t first, size_t size = 1000) {
  WatchItem item;
  item.arrived = std::chrono::steady_clock::now();
  item.kind = 1;
  item.bytes.assign(size, first);
  return item;
}
} // namespace

TEST(WatchQueue, KeepsOrderAndClosesWhenTheSenderGoes) {
  auto [sender, receiver] = make_watch_queue();
  sender.send(datagram(1));
  sender.wake();
  sender.send(datagram(2));
  auto p = receiver.poll(std::chrono::microseconds(0));
  ASSERT_EQ(p.kind, Kind::Datagram);
  EXPECT_EQ(p.payload[0], 1);
  EXPECT_EQ(receiver.poll(std::chrono::microseconds(0)).kind, Kind::StageChanged);
  EXPECT_EQ(receiver.poll(std::chrono::microseconds(0)).payload[0], 2);
  EXPECT_EQ(receiver.poll(std::chrono::microseconds(0)).kind, Kind::Empty);
  std::thread later([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WatchSender gone = std::move(s);
  });
  // A waiting poll wakes when the sender goes.
  EXPECT_EQ(receiver.poll(std::chrono::seconds(10)).kind, Kind::Closed);
  later.join();
}

TEST(WatchQueue, AStalledReceiverKeepsOnlyTheNewestWithinTheBound) {
  auto [sender, receiver] = make_watch_queue(10'000);
  sender.wake();
  for (int i = 0; i < 100; ++i)
    sender.send(datagram(static_cast<uint8_t>(i)));
  EXPECT_EQ(receiver.dropped(), 90u);
  // The dropped wake-up is still answered, then the ten newest datagrams follow.
  EXPECT_EQ(receiver.poll(std::chrono::microseconds(0)).kind, Kind::StageChanged);
  for (int i = 90; i < 100; ++i) {
    auto p = receiver.poll(std::chrono::microseconds(0));
    ASSERT_EQ(p.kind, Kind::Datagram);
    EXPECT_EQ(p.payload[0], i);
  }
  EXPECT_EQ(receiver.poll(std::chrono::microseconds(0)).kind, Kind::Empty);
}
