/*
 * Feeds reports to handle_viewer_report and reads the outcome from the fields of the one viewer in
 * an Audience. Each test starts from a fresh audience, but the steps inside a test build on the
 * state the earlier ones left, so their order matters. Besides the fields, the tests ask whether a
 * report signalled the audience's wake event. Asking takes the signal, so an answer covers just
 * the reports since the last question.
 */
#include "common/src/video/audience.h"
#include "screen/src/share/viewer_report.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;
using tarvi_common::datagram::ViewerReport;
using tarvi_common::video::Audience;
using tarvi_common::video::make_wake_event;
using tarvi_common::video::Viewer;
using tarvi_screen::share::handle_viewer_report;
using Clock = std::chrono::steady_clock;

// Far enough past the clock's epoch that key times set shortly before it stay positive.
const Clock::time_point T0 = Clock::time_point{} + 1000s;

struct Reports : ::testing::Test {
  Reports() : audience(make_wake_event()) {
    Viewer& v = audience.viewers.emplace_back();
    v.peer = 3;
    v.joined = true;
    v.layer = 2;
  }
  Viewer& viewer() { return audience.viewers[0]; }
  // Reports arrive at T0 unless told otherwise; the tests set ages by moving the viewer's key_time
  // instead.
  void report(const ViewerReport& r, Clock::time_point at = T0) {
    handle_viewer_report(audience, 3, r, at);
  }
  bool woken() { return audience.wake->wait_for(0ms); }

  Audience audience;
};

TEST_F(Reports, LossRisesAtOnceAndFallsByAFifth) {
  viewer().unreported_shards = 40;
  report({.loss = 0.3f});
  EXPECT_EQ(viewer().clean_shards, 0u) << "a lossy report restarts the clean count";
  // Without new loss the figure keeps four fifths per report: 0.3 × 0.8 = 0.24, then 0.192, then
  // 0.1536. Each round also moves 10 unreported shards to the clean count, hence the 30 below.
  for (float expected : {0.24f, 0.192f, 0.1536f}) {
    viewer().unreported_shards = 10;
    report({.loss = 0.0f});
    EXPECT_NEAR(viewer().loss, expected, 1e-6);
  }
  EXPECT_EQ(viewer().clean_shards, 30u);
  EXPECT_EQ(viewer().unreported_shards, 0u);
  EXPECT_FALSE(woken()) << "loss alone does not wake the encoder";

  // Adding 5 here would wrap round to 3 in plain 64-bit arithmetic.
  viewer().clean_shards = std::numeric_limits<uint64_t>::max() - 1;
  viewer().unreported_shards = 5;
  report({.loss = 0.0f});
  EXPECT_EQ(viewer().clean_shards, std::numeric_limits<uint64_t>::max()) << "saturates";
}

TEST_F(Reports, LossIsClampedAndLimitedUnderQueueingDelay) {
  const float nan = std::nanf("");
  struct Case {
    float reported;
    std::optional<uint32_t> delay_us;
    float counted;
  };
  // The limit of 0.02 starts above 60,000 µs, not at it. NaN counts as 0 without delay but as the
  // limit with it, while a negative loss counts as 0 either way.
  const Case cases[] = {
      {0.5f, 60'001, 0.02f}, {0.5f, 60'000, 0.5f}, {-1.0f, {}, 0.0f},     {2.0f, {}, 1.0f},
      {nan, {}, 0.0f},       {nan, 70'000, 0.02f}, {-1.0f, 70'000, 0.0f},
  };
  for (const Case& c : cases) {
    // Without this the slow fall would carry over: after a loss of 0.5, a report of 0 would leave
    // 0.4.
    viewer().loss = 0;
    ViewerReport r{.loss = c.reported};
    if (c.delay_us)
      r.delay_rate = std::pair{*c.delay_us, 900u};
    report(r);
    EXPECT_EQ(viewer().loss, c.counted) << c.reported << " at " << c.delay_us.value_or(0);
    ASSERT_TRUE(viewer().reported_loss);
    if (std::isnan(c.reported))
      EXPECT_TRUE(std::isnan(*viewer().reported_loss));
    else
      EXPECT_EQ(*viewer().reported_loss, c.reported) << "kept as reported";
    if (r.delay_rate)
      EXPECT_EQ(viewer().reported_delay, r.delay_rate);
  }
}

TEST_F(Reports, KeyWishIsSpacedFromTheLastKeyPicture) {
  struct Case {
    const char* what;
    std::optional<Clock::duration> key_age; // none: no key picture yet
    std::optional<uint32_t> newest;
    bool wanted;
  };
  const Case cases[] = {
      {"no key picture yet", {}, {}, true},
      {"key 500 ms ago", 500ms, {}, true},
      {"key 100 ms ago, nothing newer decoded", 100ms, 40, false},
      {"key 100 ms ago, the picture after it decoded", 100ms, 41, true},
      {"key 100 ms ago, no newest", 100ms, {}, false},
      {"key in the future counts as just now", -50ms, {}, false},
  };
  for (const Case& c : cases) {
    viewer().wants_key = false;
    viewer().key_number = 40;
    viewer().key_time.reset();
    // An age of -50 ms puts the key picture at T0 + 50 ms.
    if (c.key_age)
      viewer().key_time = T0 - *c.key_age;
    report({.layer = 2, .wants_key = true, .newest = c.newest});
    EXPECT_EQ(viewer().wants_key, c.wanted) << c.what;
    EXPECT_EQ(woken(), c.wanted) << c.what;
  }
  // The last case left the wish unset and the key picture too recent, so this one is held back
  // again and the stored value stays false.
  report({.layer = 2, .wants_key = true});
  EXPECT_FALSE(woken()) << "an unchanged wish wakes nobody again";
}

TEST_F(Reports, KeyWishWrapsAcrossTheNumberRange) {
  viewer().key_number = 0xFFFF'FFFFu;
  viewer().key_time = T0 - 100ms;
  report({.layer = 2, .wants_key = true, .newest = 0u});
  EXPECT_TRUE(viewer().wants_key) << "0 follows 0xFFFFFFFF";
}

TEST_F(Reports, UndecodableRangeWidensAndSkipsHandledPictures) {
  report({.missing = std::pair{10u, 12u}});
  EXPECT_TRUE(woken());
  report({.missing = std::pair{8u, 11u}});
  EXPECT_EQ(viewer().undecodable, (std::pair{8u, 12u}));
  EXPECT_TRUE(woken());
  report({.missing = std::pair{9u, 10u}});
  EXPECT_FALSE(woken()) << "inside the range: nothing moved";

  // 3 is the later end although it is the smaller number, so a plain maximum would pick the wrong
  // one.
  viewer().undecodable = std::pair{0xFFFF'FFF0u, 0xFFFF'FFFEu};
  report({.missing = std::pair{0xFFFF'FFFFu, 3u}});
  EXPECT_EQ(viewer().undecodable, (std::pair{0xFFFF'FFF0u, 3u})) << "widened across the wrap";
  EXPECT_TRUE(woken());

  viewer().undecodable.reset();
  viewer().handled_through = 2u;
  report({.missing = std::pair{0xFFFF'FFF0u, 2u}});
  report({.missing = std::pair{1u, 1u}});
  EXPECT_FALSE(viewer().undecodable) << "ends at or before handled_through";
  EXPECT_FALSE(woken());
  // Ends past picture 2, so the range is kept whole: its start stays at 1 although 1 and 2 are
  // handled.
  report({.missing = std::pair{1u, 3u}});
  EXPECT_EQ(viewer().undecodable, (std::pair{1u, 3u}));
}

TEST_F(Reports, ReportsOfAnotherLayerOrUnknownPeersOnlyCountTheirFigures) {
  report({.layer = 1, .wants_key = true, .newest = 5u, .loss = 0.5f});
  EXPECT_FALSE(viewer().wants_key);
  EXPECT_EQ(viewer().loss, 0.5f) << "loss still counts";
  report({.layer = 1, .wants_key = true}); // no newest: applies whatever the layer
  EXPECT_TRUE(viewer().wants_key);

  viewer().joined = false;
  viewer().wants_key = false;
  report({.layer = 2, .wants_key = true, .newest = 5u});
  EXPECT_FALSE(viewer().wants_key) << "not joined: a report with newest does not apply";

  handle_viewer_report(audience, 99, {.wants_key = true, .loss = 1.0f}, T0);
  // The reports since carried no loss figure and peer 99 is not in the audience, so the 0.5 from
  // the first report stands.
  EXPECT_EQ(viewer().loss, 0.5f);
}

} // namespace
