// The datagram send buffer's two drop rules.
#include "common/src/net/datagram_outbox.h"

#include <gtest/gtest.h>

namespace net = tarvi_common::net;
using Push = net::DatagramOutbox::Push;

namespace {

std::vector<uint8_t> bytes(size_t size, uint8_t fill = 0) {
  return std::vector<uint8_t>(size, fill);
}

// Each queued datagram counts as its size plus 32: 65,472 + 32 = 65,504 and 2,000 × 33 = 66,000.
// The test is on what is used before the push, so at 65,504 the 100 bytes still go in.
TEST(QuicOutbox, UnlessFullSendsOnlyWhileAtMost65504BytesAreUsed) {
  struct Case {
    const char* what;
    size_t queued_size;
    size_t queued_count;
    bool sent;
  };
  const Case cases[] = {
      {"empty", 0, 0, true},
      {"one of 65,472 bytes: used 65,504", 65'472, 1, true},
      {"one of 65,473 bytes: used 65,505", 65'473, 1, false},
      {"2,000 of 1 byte: used 66,000", 1, 2'000, false},
  };
  for (const Case& c : cases) {
    net::DatagramOutbox outbox;
    for (size_t i = 0; i < c.queued_count; ++i)
      ASSERT_NE(outbox.push_dropping_oldest(bytes(c.queued_size)), Push::Refused) << c.what;
    const bool sent = outbox.push_unless_full(bytes(100)) != Push::Refused;
    EXPECT_EQ(sent, c.sent) << c.what;
    // The count also shows that filling the buffer dropped nothing, since a lost datagram would
    // make it too low.
    EXPECT_EQ(outbox.figures().count, c.queued_count + (c.sent ? 1 : 0)) << c.what;
  }
}

TEST(QuicOutbox, DropOldestMakesRoomForTheNewDatagram) {
  net::DatagramOutbox outbox(10'000);
  for (uint8_t i = 0; i < 8; ++i)
    ASSERT_NE(outbox.push_dropping_oldest(bytes(1'000, i)), Push::Refused);
  // 8 × 1,032 = 8,256 used; 3,000 + 32 more needs two of the oldest gone.
  ASSERT_NE(outbox.push_dropping_oldest(bytes(3'000, 99)), Push::Refused);
  // With one gone, 7,224 + 3,032 = 10,256 is still over 10,000; with two gone, 6,192 + 3,032 =
  // 9,224 fits. Six old ones and the new one remain.
  EXPECT_EQ(outbox.figures().count, 7u);
  // The fill byte is the push number, so 2 in front means 0 and 1 were dropped.
  EXPECT_EQ(outbox.pop()->front(), 2);
  // One that can never fit is refused and drops nothing.
  const auto before = outbox.figures().count;
  // 10,000 + 32 exceeds the whole capacity even when the buffer is empty.
  EXPECT_EQ(outbox.push_dropping_oldest(bytes(10'000)), Push::Refused);
  EXPECT_EQ(outbox.figures().count, before);
}

TEST(QuicOutbox, OnlyTheFirstPushAfterDrainingAsksForAWakeUpAndCloseRefusesAll) {
  net::DatagramOutbox outbox;
  EXPECT_EQ(outbox.push_unless_full(bytes(10)), Push::Queued);
  EXPECT_EQ(outbox.push_unless_full(bytes(10)), Push::QueuedQuietly);
  ASSERT_TRUE(outbox.pop());
  ASSERT_TRUE(outbox.pop());
  EXPECT_FALSE(outbox.pop());
  EXPECT_EQ(outbox.push_dropping_oldest(bytes(10)), Push::Queued);
  // A datagram put back keeps its place in front.
  auto first = outbox.pop();
  // The fill byte tells them apart: 7 is the newcomer, 0 the datagram put back.
  outbox.push_unless_full(bytes(10, 7));
  outbox.unpop(std::move(*first));
  EXPECT_EQ(outbox.pop()->front(), 0);
  outbox.close();
  EXPECT_EQ(outbox.push_unless_full(bytes(10)), Push::Refused);
  EXPECT_EQ(outbox.push_dropping_oldest(bytes(10)), Push::Refused);
  // The datagram filled with 7 was still queued at close, so closing also discards what waits.
  EXPECT_FALSE(outbox.pop());
}

} // namespace
