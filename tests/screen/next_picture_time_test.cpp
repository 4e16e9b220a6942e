#include "screen/src/share/pace/next_picture_time.h"
#include "tests/screen/renditions_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvi_screen::encoder::PictureSize;
using tarvi_screen::share::next_picture_time;
using tarvi_test::Clock;
using tarvi_test::ScriptedEncoder;

// One rendition at 60 pictures a second whose encoder runs at 30, one viewer, its last
// picture coded 10 ms ago and refreshed at `refreshed` before that.
struct Pacing : tarvi_test::ShareFixture {
  Pacing() {
    watch(1, {});
    choose();
    r = renditions.renditions[0].get();
    r->packetizer.key_pending = false;
    auto e = std::make_unique<ScriptedEncoder>(encoders, PictureSize{1920, 1080});
    e->current_fps = 30;
    r->encoder = std::move(e);
    now = t0 + 10s;
  }
  void coded(Clock::duration ago, Clock::duration refreshed_before, uint32_t refinements,
             bool good) {
    r->coded_at = now - ago;
    r->refreshed_at = now - ago - refreshed_before;
    r->refinements = refinements;
    r->good_enough = good;
  }
  Clock::duration due() { return *next_picture_time(*r, now) - now; }

  tarvi_test::Rendition* r;
};

TEST_F(Pacing, UnchangedPicturesAreRefinedOnAFallingSchedule) {
  const auto pace = std::chrono::duration_cast<Clock::duration>(1s) / 30 - 10ms;
  struct Case {
    const char* what;
    uint32_t refinements;
    bool good;
    Clock::duration refreshed_before; // how long before the last coding it was refreshed
    Clock::duration due;
  };
  const Case cases[] = {
      {"first refinement 50 ms after the picture", 0, true, 0ms, 40ms},
      {"then at the encoder's pace", 1, true, 1s, pace},
      {"at least three times", 2, true, 5s, pace},
      {"good enough after three: every 500 ms", 3, true, 100ms, 490ms},
      {"not good enough: at the pace for 3 s", 7, false, 2999ms, pace},
      {"not good enough after 3 s: every 500 ms", 7, false, 3s, 490ms},
  };
  for (const Case& c : cases) {
    coded(10ms, c.refreshed_before, c.refinements, c.good);
    EXPECT_EQ(due(), c.due) << c.what;
  }
  coded(600ms, 0ms, 3, true);
  EXPECT_EQ(due(), 0ms) << "never earlier than now";
  r->encoder.reset();
  coded(10ms, 0ms, 1, true);
  EXPECT_EQ(due(), r->interval - 10ms) << "without an encoder the rendition's interval";
}

TEST_F(Pacing, RepairsGoOutAtOnceButKeyPicturesAreSpaced) {
  coded(10ms, 0ms, 3, true); // otherwise due in 490 ms
  viewer(1).undecodable = std::pair{5u, 6u};
  EXPECT_EQ(due(), 6ms) << "a range: 16 ms after the last coded picture";
  viewer(1).undecodable.reset();
  viewer(1).wants_key = true;
  r->packetizer.key_sent_at = now - 40ms;
  EXPECT_EQ(due(), 60ms) << "a key wish 40 ms after a key picture: 100 ms after it";
  viewer(1).wants_key = false;
  r->packetizer.key_pending = true;
  r->packetizer.key_sent_at.reset();
  EXPECT_EQ(due(), 6ms) << "a pending key with no key picture sent yet";
  r->packetizer.key_pending = false;
  watch_ended(*audience, 1);
  EXPECT_EQ(due(), 490ms) << "a viewer gone asks for nothing";
}

TEST_F(Pacing, FreshPicturesWaitOnlyWhenFarAheadOfThePace) {
  coded(10ms, 0ms, 3, true);
  r->fresh = true;
  r->captured_at = now;
  r->gap = r->interval;
  r->next_due = now + 2 * r->interval;
  EXPECT_EQ(due(), 0ms) << "within the 2.25-interval credit";
  r->next_due = now + 3 * r->interval;
  // 0.75 intervals ahead, plus the gap and a millisecond.
  const auto expected =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.75 * 1.0 / 60)) +
      r->gap + 1ms;
  EXPECT_NEAR(std::chrono::duration<double>(due() - expected).count(), 0, 2e-9);
}

TEST_F(Pacing, NothingWhileWaitingAndNowBeforeTheFirstPicture) {
  r->waiting = 3u;
  EXPECT_FALSE(next_picture_time(*r, now));
  r->waiting.reset();
  EXPECT_EQ(next_picture_time(*r, now), now);
}

} // namespace
