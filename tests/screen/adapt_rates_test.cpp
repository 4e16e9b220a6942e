// The rate adaptation as a simulator: tables of reports fed in at their times on a fake clock.
#include "screen/src/share/rate_adaptation/adapt_rates.h"
#include "tests/screen/renditions_fixture.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvi_screen::encoder::PictureSize;
using tarvi_screen::share::adapt_rates;
using tarvi_test::Quality;

struct Report {
  int at_ms;
  std::optional<float> loss;
  std::optional<uint32_t> delay_us;
  uint32_t received_kbps = 0;
  uint64_t sent_bytes = 0; // coded since the previous report, also with recovery
};

// A 100 Mb/s share with one rendition of the whole picture; viewer 1 starts at 8 Mb/s.
struct RateSimulator : tarvi_test::ShareRecords {
  RateSimulator() : ShareRecords(100'000'000) {
    watch(1, {});
    choose(std::nullopt);
  }
  void feed(const Report& r, uint16_t peer = 1) {
    now = t0 + std::chrono::milliseconds(r.at_ms);
    viewer(peer).reported_loss = r.loss;
    if (r.delay_us)
      viewer(peer).reported_delay = std::pair{*r.delay_us, r.received_kbps};
    state_of(peer).sent_bytes += r.sent_bytes;
    state_of(peer).sent_bytes_with_recovery += r.sent_bytes;
    adapt_rates(renditions, now);
  }
  double rate(uint16_t peer = 1) { return state_of(peer).rate; }
};

struct Rates : RateSimulator, ::testing::Test {};

TEST_F(Rates, LossCutsOnceInEvery200Milliseconds) {
  struct Step {
    Report report;
    double rate;
    bool congested;
  };
  const Step steps[] = {
      {{0, 0.3f}, 6'800'000, true},            // cut to 85 %
      {{100, 0.3f}, 6'800'000, true},          // held
      {{200, 0.3f}, 5'780'000, true},          // 200 ms on: cut again
      {{500, 0.05f}, 5'780'000, true},         // only marks congestion
      {{600, 0.02f}, 5'780'000, false},        //
      {{700, 0.1f}, 5'780'000, true},          // one shard in ten is not above a tenth
      {{800, 2.0f}, 500'000, true},            // used as reported: down to the floor
      {{1100, std::nanf("")}, 500'000, false}, // not a number: nothing cut
  };
  for (const Step& s : steps) {
    feed(s.report);
    EXPECT_NEAR(rate(), s.rate, 1) << "at " << s.report.at_ms << " ms";
    EXPECT_EQ(state_of(1).congested, s.congested) << "at " << s.report.at_ms << " ms";
  }
  EXPECT_FALSE(state_of(1).fast_start);
}

TEST_F(Rates, FastStartRaisesTenPercentAReportAndEndsWithTheFirstCut) {
  // The encoder codes at the rate: rate × seconds / 8 bytes since the previous report.
  const auto using_rate = [&](int at_ms, uint32_t delay_us, double seconds = 0.1) {
    return Report{at_ms, {}, delay_us, 5000, static_cast<uint64_t>(rate() * seconds / 8)};
  };
  feed(using_rate(100, 5000));
  EXPECT_EQ(rate(), 8'000'000) << "the first delay report spans no time: no raise";
  for (int i = 1; i <= 10; ++i)
    feed(using_rate(100 + 100 * i, 5000));
  EXPECT_NEAR(rate(), 8'000'000 * std::pow(1.1, 10), 1) << "about doubled in a second";

  feed({1200, 0.3f}); // the first cut ends the fast start
  feed({1250, 0.0f}); // and the link is clean again
  const double after_cut = rate();
  feed(using_rate(1300, 5000, 0.2));
  EXPECT_NEAR(rate(), after_cut * 1.03, 1) << "then 15 % a second (200 ms since the last delay)";

  const double steady = rate();
  feed({1400, 0.05f}); // congested, no longer fast-starting: no raise
  feed(using_rate(1500, 5000, 0.2));
  EXPECT_EQ(rate(), steady);

  // Nothing coded: the raise waits for the encoder to use the rate.
  RateSimulator idle;
  idle.feed({100, {}, 5000, 5000, 0});
  idle.feed({200, {}, 5000, 5000, 0});
  EXPECT_EQ(idle.rate(), 8'000'000);
}

TEST_F(Rates, RisingDelayCutsToTheGoodputAndRaisesBackToTheKnee) {
  // Delays of 5, 12, 15, 19 and 23 ms, 100 ms apart; the viewer receives 80 % of the 8 Mb/s
  // sent. The first report spans no time, so the window holds four timed samples at 19 ms:
  // three high ones (h = 3) and a sent-to-received check that fails on the untimed first
  // sample. The recent rule over three samples cuts there, at 19 ms, to the received
  // 6.4 Mb/s × (0.85 − 0.019); the 200 ms hold then skips the report at 23 ms.
  const uint32_t delays[] = {5000, 12'000, 15'000, 19'000, 23'000};
  for (int i = 0; i < 5; ++i) {
    feed({100 * i, {}, delays[i], 6400, 100'000});
    if (i < 3)
      EXPECT_FALSE(state_of(1).knee) << "no cut at " << delays[i];
    if (i == 3) {
      ASSERT_TRUE(state_of(1).knee);
      EXPECT_NEAR(*state_of(1).knee, 6'400'000, 1);
      EXPECT_NEAR(rate(), 6'400'000 * 0.831, 1);
      EXPECT_NEAR(*state_of(1).raise_to, 0.85 * 6'400'000, 1);
    }
  }
  EXPECT_NEAR(rate(), 6'400'000 * 0.831, 1) << "held after the cut";
  EXPECT_EQ(state_of(1).next_cut_us, 300'000u + 200'000 + 19'000);

  // The next low delay goes back to 0.85 × knee at once, then 5 % of the knee a second (over
  // the 200 ms since the previous report).
  feed({600, {}, 4000, 6400, 100'000});
  EXPECT_NEAR(rate(), 0.85 * 6'400'000 + 0.05 * 6'400'000 * 0.2, 1);
  EXPECT_FALSE(state_of(1).raise_to);
}

TEST_F(Rates, RisingDelayWithAnEarlierTimedSampleUsesTheWindowRule) {
  // The same rise after a timed low sample: the sent-to-received check now holds, the delay
  // is rising, and the window rule over three samples sets the same knee (the encoder did not
  // overshoot its allowance, f = 1).
  const uint32_t delays[] = {5000, 5000, 12'000, 15'000, 19'000};
  for (int i = 0; i < 5; ++i)
    feed({100 * i, {}, delays[i], 6400, 100'000});
  ASSERT_TRUE(state_of(1).knee);
  EXPECT_NEAR(*state_of(1).knee, 6'400'000, 1);
  EXPECT_NEAR(rate(), 6'400'000 * 0.831, 1);
}

TEST_F(Rates, HighDelayEdgesDoNotCut) {
  struct Case {
    const char* what;
    uint32_t delays[5];
  };
  const Case cases[] = {
      {"10,000 µs counts as low", {10'000, 10'000, 10'000, 10'000, 10'000}},
      {"a delay falling by more than 1 ms", {30'000, 40'000, 50'000, 60'000, 58'999}},
  };
  for (const Case& c : cases) {
    RateSimulator fresh;
    for (int i = 0; i < 4; ++i)
      fresh.feed({100 * i, {}, c.delays[i], 6400, 100'000});
    const double before = fresh.rate();
    const auto knee = fresh.state_of(1).knee;
    fresh.feed({400, {}, c.delays[4], 6400, 100'000});
    EXPECT_EQ(fresh.state_of(1).knee, knee) << c.what;
    EXPECT_GE(fresh.rate(), before) << c.what;
  }
}

TEST_F(Rates, InputsThatAreNotNumbersLeaveEveryRateFinite) {
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f};
  int at = 0;
  for (float loss : odd) {
    feed({at += 300, loss, 50'000, 0, 0});
    feed({at += 300, {}, 4'000'000'000u, 4'000'000'000u, UINT64_MAX / 16});
    EXPECT_TRUE(std::isfinite(rate())) << loss;
    EXPECT_GE(rate(), state_of(1).floor);
    EXPECT_LE(rate(), state_of(1).ceiling);
  }
}

// Three viewers at 20, 18 and 8 Mb/s in one rendition of a 2560 × 1440 picture at 40 Mb/s.
struct Caps : tarvi_test::ShareFixture {
  Caps() : ShareFixture(40'000'000) {
    for (uint16_t p : {1, 2, 3})
      watch(p, {});
    choose(qhd);
  }
  void at(std::chrono::milliseconds t) {
    now = t0 + t;
    adapt_rates(renditions, now);
    choose(qhd);
  }
  void set_rates(double third) {
    state_of(1).rate = 20'000'000;
    state_of(2).rate = 18'000'000;
    state_of(3).rate = third;
  }
  const PictureSize qhd{2560, 1440};
};

TEST_F(Caps, ASlowViewerIsCappedAfterTwoSecondsAndLiftedAfterItsHold) {
  const Quality capped{.lines = 1080, .kbps = 7000};
  set_rates(8'000'000);
  at(0ms);
  at(1999ms);
  EXPECT_EQ(rendition_of(3).quality, Quality{}) << "not yet";
  at(2000ms);
  EXPECT_EQ(renditions.caps[3].cap, capped);
  EXPECT_EQ(rendition_of(3).quality, capped) << "moved to a smaller rendition";
  EXPECT_EQ(state_of(3).rate, 7'000'000) << "its rate is the new rendition's ceiling";
  EXPECT_EQ(renditions.caps[1].cap, Quality{}) << "the others stay";

  at(2001ms); // keeping up with its rendition from here
  at(17'000ms);
  EXPECT_EQ(rendition_of(3).quality, capped) << "14.999 s of the 15 s hold";
  at(17'001ms);
  EXPECT_EQ(rendition_of(3).quality, Quality{});
  EXPECT_EQ(renditions.caps[3].hold, 30s);
}

TEST_F(Caps, EachLiftDoublesTheHoldUpTo300Seconds) {
  auto t = 0ms;
  for (auto hold : {30s, 60s, 120s, 240s, 300s, 300s}) {
    set_rates(8'000'000);
    at(t);
    at(t += 2s);
    ASSERT_NE(renditions.caps[3].cap, Quality{});
    at(t += 1ms);
    at(t += std::chrono::duration_cast<std::chrono::milliseconds>(renditions.caps[3].hold));
    EXPECT_EQ(renditions.caps[3].cap, Quality{});
    EXPECT_EQ(renditions.caps[3].hold, hold);
  }
}

TEST_F(Caps, AViewerAloneIsNeverCappedAndALeaverLosesItsCap) {
  watch_ended(*audience, 1);
  watch_ended(*audience, 2);
  choose(qhd);
  state_of(3).rate = 600'000;
  at(0ms);
  at(10s);
  EXPECT_EQ(renditions.caps[3].cap, Quality{});
  watch_ended(*audience, 3);
  choose(qhd);
  EXPECT_TRUE(renditions.caps.empty());
}

} // namespace
