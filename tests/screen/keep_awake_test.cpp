// Keeping the screen awake while shares and watches run: counted over the process, so the
// first asks and the last lets go, and a refusal changes nothing else. Then the real thing: a
// share and a watch at once on a private session bus with a screen saver service of the test's
// own and a private X server whose screen saver would start after one idle second.
#include "screen/src/timer/keep_awake.h"
#include "screen/src/timer/share_or_watch_scope.h"
#include "tests/support/session_bus.h"
#include "tests/support/x_display.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <xcb/screensaver.h>

namespace tarvi_screen::timer {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// Records every call in order; either request can be set to refuse.
class RecordingBackend : public tarvi_platform::awake::KeepAwakeBackend {
public:
  tarvi::Result<> inhibit_screen_saver() override {
    calls.push_back("inhibit");
    return refuse_inhibit ? tarvi::fail("not now") : tarvi::Result<>{};
  }
  tarvi::Result<> uninhibit_screen_saver() override {
    calls.push_back("uninhibit");
    return {};
  }
  tarvi::Result<> suspend_x_screen_saver() override {
    calls.push_back("suspend");
    return refuse_suspend ? tarvi::fail("no extension") : tarvi::Result<>{};
  }
  void resume_x_screen_saver() override { calls.push_back("resume"); }

  bool refuse_inhibit = false, refuse_suspend = false;
  Calls calls;
};

TEST(KeepAwake, TheFirstUserAsksAndTheLastLetsGo) {
  struct Case {
    bool refuse_inhibit, refuse_suspend;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.refuse_inhibit << c.refuse_suspend);
    RecordingBackend backend;
    backend.refuse_inhibit = c.refuse_inhibit;
    backend.refuse_suspend = c.refuse_suspend;
    KeepAwake awake(backend);
    awake.begin(); // a share
    awake.begin(); // a watch beside it
    EXPECT_EQ(backend.calls, (Calls{"inhibit", "suspend"}));
    awake.end();
    EXPECT_EQ(awake.users(), 1u);
    awake.end();
    EXPECT_EQ(awake.users(), 0u);
    EXPECT_EQ(backend.calls, (Calls{"inhibit", "suspend", "resume", "uninhibit"}));
  }
}

TEST(KeepAwake, UnmatchedEndDoesNotWrapTheCount) {
  RecordingBackend backend;
  KeepAwake awake(backend);
  awake.end();
  EXPECT_EQ(awake.users(), 0u);
  EXPECT_TRUE(backend.calls.empty());
  awake.begin();
  awake.end();
  EXPECT_EQ(backend.calls, (Calls{"inhibit", "suspend", "resume", "uninhibit"}));
}

// A watch on a thread of its own, holding the guard from its construction to its end.
class Watch {
public:
  Watch() {
    thread_ = std::thread([this] {
      const ShareOrWatchScope held;
      std::unique_lock lock(mutex_);
      watching_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return may_end_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return watching_; });
  }
  ~Watch() {
    {
      std::lock_guard lock(mutex_);
      may_end_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool watching_ = false, may_end_ = false; // guarded by mutex_
  std::thread thread_;
};

// One share and one watch on their own threads, overlapping, with the system's backend.
TEST(KeepAwake, AShareAndAWatchAtOnceAskTheDesktopAndTheXServerOnce) {
  auto bus = tarvi_test::SessionBus::start();
  if (!bus)
    GTEST_SKIP() << "no dbus-daemon";
  auto display = tarvi_test::XDisplay::start(320, 240);
  if (!display)
    GTEST_SKIP() << "no Xvfb";
  auto peer = tarvi_test::ScreenSaverPeer::start(*bus, "/org/freedesktop/ScreenSaver");
  ASSERT_TRUE(peer);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  display->use();
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
      xcb_connect(display->name().toUtf8().constData(), nullptr), xcb_disconnect);
  xcb_connection_t* x = connection.get();
  ASSERT_FALSE(xcb_connection_has_error(x));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  auto saver = [&] {
    auto* info = xcb_screensaver_query_info_reply(x, xcb_screensaver_query_info(x, root), nullptr);
    const std::pair<uint8_t, uint32_t> s{info ? info->state : 0,
                                         info ? info->ms_since_user_input : 0};
    std::free(info);
    return s;
  };
  xcb_set_screen_saver(x, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
  xcb_force_screen_saver(x, XCB_SCREEN_SAVER_RESET);
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

  std::optional<ShareOrWatchScope> share;
  share.emplace();
  std::optional<Watch> watch;
  watch.emplace();
  auto calls = peer->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "Inhibit");
  EXPECT_EQ(calls[0].application, "tarvi");
  EXPECT_FALSE(calls[0].reason.empty());
  for (auto s = saver(); s.second < 1800; s = saver()) {
    ASSERT_EQ(s.first, XCB_SCREENSAVER_STATE_OFF) << "started after " << s.second << " ms idle";
    std::this_thread::sleep_for(50ms);
  }

  // The share ends first; the watch still holds everything.
  share.reset();
  EXPECT_EQ(peer->calls().size(), 1u);
  EXPECT_EQ(saver().first, XCB_SCREENSAVER_STATE_OFF);
  watch.reset();
  calls = peer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "UnInhibit");
  EXPECT_EQ(calls[1].cookie, calls[0].cookie);
  bool started = false;
  for (const auto end = std::chrono::steady_clock::now() + 4s;
       !started && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
    started = saver().first == XCB_SCREENSAVER_STATE_ON;
  EXPECT_TRUE(started) << "the screen saver stays suspended";
}

} // namespace
} // namespace tarvi_screen::timer
