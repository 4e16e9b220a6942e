// The X server's screen saver suspended, seen on a private Xvfb whose screen saver starts after
// one idle second: while suspended it does not start however long the server is idle, and once
// let go it starts again.
#include "platform/src/awake/x_screen_saver.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>
#include <xcb/screensaver.h>

namespace tarvi_platform::awake {
namespace {

using namespace std::chrono_literals;
using tarvi::capture::Reply;
using tarvi_test::XDisplay;

class XScreenSaverTest : public ::testing::Test {
protected:
  void start(const std::vector<std::string>& extra = {}) {
    display_ = XDisplay::start(320, 240, extra);
    if (!display_)
      GTEST_SKIP() << "no Xvfb";
    display_->use();
    auto x = tarvi::capture::XConnection::open();
    ASSERT_TRUE(x);
    x_.emplace(std::move(*x));
  }

  struct SaverState {
    uint8_t state = XCB_SCREENSAVER_STATE_OFF;
    uint32_t idle_ms = 0;
  };
  SaverState saver() {
    Reply<xcb_screensaver_query_info_reply_t> info(xcb_screensaver_query_info_reply(
        x_->get(), xcb_screensaver_query_info(x_->get(), x_->root()), nullptr));
    EXPECT_TRUE(info);
    return info ? SaverState{info->state, info->ms_since_user_input} : SaverState{};
  }
  // Starts the screen saver after one idle second, from an idle time of 0.
  void idle_one_second_starts_it() {
    xcb_set_screen_saver(x_->get(), 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    xcb_force_screen_saver(x_->get(), XCB_SCREEN_SAVER_RESET);
    std::free(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
  }
  bool starts_within(std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
      if (saver().state == XCB_SCREENSAVER_STATE_ON)
        return true;
    return false;
  }

  std::unique_ptr<XDisplay> display_;
  std::optional<tarvi::capture::XConnection> x_;
};

TEST_F(XScreenSaverTest, WhileSuspendedTheScreenSaverDoesNotStart) {
  start();
  idle_one_second_starts_it();
  ASSERT_TRUE(starts_within(4s)) << "this server's screen saver never starts";

  idle_one_second_starts_it();
  auto held = XScreenSaverSuspension::suspend();
  ASSERT_TRUE(held) << held.error().text();
  // Idle for well over the timeout, and still off.
  for (SaverState s = saver(); s.idle_ms < 2500; s = saver()) {
    ASSERT_EQ(s.state, XCB_SCREENSAVER_STATE_OFF) << "started after " << s.idle_ms << " ms idle";
    std::this_thread::sleep_for(50ms);
  }
  held->resume();
  EXPECT_TRUE(starts_within(4s));

  // Dropped without resume(): let go all the same.
  idle_one_second_starts_it();
  {
    auto dropped = XScreenSaverSuspension::suspend();
    ASSERT_TRUE(dropped) << dropped.error().text();
    XScreenSaverSuspension moved = std::move(*dropped); // the moved-from one lets nothing go
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(saver().state, XCB_SCREENSAVER_STATE_OFF);
  }
  EXPECT_TRUE(starts_within(4s));
}

TEST_F(XScreenSaverTest, AServerWithoutTheExtensionOrNoServerIsAnError) {
  start({"-extension", "MIT-SCREEN-SAVER"});
  auto without = XScreenSaverSuspension::suspend();
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().text(), "the X server has no screen saver extension");

  auto nowhere = XScreenSaverSuspension::suspend(":1999");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), "can't reach the X server");
}

} // namespace
} // namespace tarvi_platform::awake
