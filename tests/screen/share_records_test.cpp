/*
 * Checks how the records behind a share change state and wake a waiting thread. The tests look at
 * the wake event with a zero wait, which tells whether a signal is pending and also uses it up, so
 * the order of the checks matters. Ending a share and changing its viewers are both expected to
 * leave a signal.
 */
#include "common/src/video/audience.h"
#include "common/src/video/broadcast.h"
#include "common/src/video/wake_event.h"
#include "screen/src/share/share_handle.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarvi_common::video::Audience;
using tarvi_common::video::Broadcast;
using tarvi_common::video::make_wake_event;
using tarvi_common::wire::Quality;
using tarvi_screen::share::ShareControl;
using tarvi_screen::share::ShareHandle;
using tarvi_screen::share::ShareSettings;

TEST(WakeEvent, KeepsAnEarlierSignalAndResetsOnWake) {
  auto wake = make_wake_event();
  EXPECT_FALSE(wake->wait_for(0ms)) << "made unsignalled";
  wake->signal();
  wake->signal();
  EXPECT_TRUE(wake->wait_for(0ms)) << "a signal before the wait is kept";
  EXPECT_FALSE(wake->wait_for(0ms)) << "auto-reset: two signals wake once";

  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    wake->signal();
  });
  // Holds in either order, since a signal given before the wait starts is kept; the 10 s are only
  // an upper limit.
  EXPECT_TRUE(wake->wait_for(10s));
  t.join();
}

TEST(ShareHandle, DroppingItStopsAndWakesTheShare) {
  auto wake = make_wake_event();
  auto audience = std::make_shared<Audience>(wake);
  auto broadcast = std::make_shared<Broadcast>(7, nullptr, nullptr);
  auto control = std::make_shared<ShareControl>(ShareSettings{{}, 60, 10'000'000});
  EXPECT_EQ(broadcast->history.resend_budget, 131'072u);
  EXPECT_EQ(broadcast->next_layer.load(), 0);
  {
    // Locals are destroyed in reverse order: moved goes first and ends the share, then handle,
    // which was moved from and has nothing left to end.
    ShareHandle handle(audience, broadcast, control);
    ShareHandle moved = std::move(handle);
    EXPECT_FALSE(control->stop);
    EXPECT_FALSE(wake->wait_for(0ms)) << "a move does not end the share";
  }
  EXPECT_TRUE(control->stop);
  EXPECT_TRUE(wake->wait_for(0ms));
  EXPECT_EQ(audience.use_count(), 1) << "the handle let its references go";
}

TEST(Audience, RepeatedWatchRequestKeepsOneViewerWithTheNewerWish) {
  auto wake = make_wake_event();
  Audience audience(wake);
  watch_requested(audience, 4, Quality{.lines = 720}, false);
  watch_requested(audience, 9, Quality{}, false);
  audience.viewers[0].joined = true;
  watch_requested(audience, 4, Quality{.lines = 360, .fps = 15}, true);
  ASSERT_EQ(audience.viewers.size(), 2u);
  EXPECT_EQ(audience.viewers[0].peer, 4);
  EXPECT_EQ(audience.viewers[0].wish, (Quality{.lines = 360, .fps = 15}));
  EXPECT_TRUE(audience.viewers[0].sound);
  EXPECT_TRUE(audience.viewers[0].joined) << "the rest of its record stays";
  // Uses up the signals of the three requests, so the one seen after watch_ended must be its own.
  EXPECT_TRUE(wake->wait_for(0ms));

  watch_ended(audience, 4);
  ASSERT_EQ(audience.viewers.size(), 1u);
  EXPECT_EQ(audience.viewers[0].peer, 9);
  EXPECT_TRUE(wake->wait_for(0ms));
}

} // namespace
