// The voice relay's rules: what is forwarded, with whose id, and how much is lost on purpose.
#include "tests/server/voice_relay.h"

#include <gtest/gtest.h>

using namespace tarvi_test_server;

namespace {

// Checks, without a network, how voice datagrams are stamped or refused, how often copies are
// dropped and which percentages are accepted.
TEST(VoiceRelay, ForwardsVoiceWithTheSendersIdAsTheServerKnowsIt) {
  const std::vector<std::uint8_t> forged{0, 0x99, 0x99, 7, 0, 1, 0xAB};
  auto copy = VoiceRelay::stamp(forged, 0x0102);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (std::vector<std::uint8_t>{0, 0x02, 0x01, 7, 0, 1, 0xAB}));
  EXPECT_FALSE(VoiceRelay::stamp(std::vector<std::uint8_t>{0, 1, 0, 7, 0}, 1));    // too short
  EXPECT_FALSE(VoiceRelay::stamp(std::vector<std::uint8_t>{1, 1, 0, 7, 0, 0}, 1)); // a shard
}

TEST(VoiceRelay, DropsAboutTheShareAskedFor) {
  VoiceRelay none;
  // The default seed makes the draws repeatable from run to run.
  VoiceRelay tenth(0.10);
  int dropped = 0;
  for (int i = 0; i < 10000; ++i) {
    EXPECT_FALSE(none.drop());
    dropped += tenth.drop() ? 1 : 0;
  }
  // The expected count is 10000 * 0.10 = 1000 with a standard deviation of 30, so the margin of
  // 100 is over three deviations.
  EXPECT_NEAR(dropped, 1000, 100);
  const std::pair<const char*, double> good[] = {
      {"0", 0.0}, {"10", 0.1}, {"2.5", 0.025}, {"100", 1.0}};
  for (auto [text, share] : good)
    EXPECT_EQ(parse_drop_percent(text), share) << text;
  for (const char* bad : {"", "-1", "101", "ten", "10%"})
    EXPECT_FALSE(parse_drop_percent(bad)) << bad;
}

} // namespace
