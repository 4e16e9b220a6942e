// The stage on the UI thread: where the picture window goes, when the watch thread hears of
// it, and how watching follows the share dialog, the member list and full screen.
#include "client/src/stage/placement.h"
#include "tests/client/app_fixture.h"

#include <gtest/gtest.h>

using namespace tarvi_test;
using tarvi_client::stage::place_picture;
using tarvi_client::stage::StageArea;
using tarvi_client::stage::WindowPlace;
using tarvi_screen::watch::WatchStatus;

namespace {

// Checks the stage at two levels. A table of areas, scales and picture sizes goes straight through
// place_picture; the fixture then drives the window object with user actions, server messages and
// watch events. Results are read in two places: the commands queued for the other side, and this
// host, which takes the place of the real window system and remembers what it was told. Since
// commands() empties the queue it reads, tests also call it before a step to count just what that
// step sends.
class RecordingHost : public tarvi_client::stage::StageHost {
public:
  double scale() const override { return scale_factor; }
  tarvi::Result<uint64_t> make_picture_window() override {
    // With `refuse` set, the caller gets that text as the error and `made` stays as it was, so
    // `made` counts successes alone.
    if (refuse)
      return tarvi::fail(*refuse);
    ++made;
    return 0x400001;
  }
  void show_picture_window(uint64_t, int32_t x, int32_t y, int32_t width, int32_t height) override {
    shown = true;
    place = WindowPlace{x, y, width, height};
  }
  // Clears just the flag: `place` still holds the last shown position after hiding, so a test has
  // to look at `shown` as well.
  void hide_picture_window(uint64_t) override { shown = false; }
  void set_full_screen(bool on) override { full_screen.push_back(on); }

  double scale_factor = 1;
  std::optional<std::string> refuse;
  int made = 0;
  bool shown = false;
  WindowPlace place;
  std::vector<bool> full_screen;
};

// How many of the commands are of kind T.
template <class T> size_t count_of(const std::vector<Command>& commands) {
  return std::count_if(commands.begin(), commands.end(),
                       [](const Command& c) { return std::holds_alternative<T>(c.value); });
}

} // namespace

TEST(StagePlacement, KeepsTheAspectAndShowsNearFitsAtTheirOwnSize) {
  // What is placed, and where the window and the picture inside it go.
  struct Given {
    StageArea area;
    double scale;
    uint32_t width, height;
  };
  // The picture's offset is relative to the window, not to the area. There is no picture_x because
  // it is expected to be 0 throughout.
  struct Wanted {
    WindowPlace window;
    int32_t picture_y, picture_width, picture_height;
  };
  struct Case {
    const char* name;
    Given given;
    Wanted wanted;
  };
  // Worked through: 1930 / 1920 × 1080 = 1085.6, so 1086 high with (1090 − 1086) / 2 = 2 above.
  // 900 × 1280 / 1024 = 1125 wide, and the left gap of 237.5 becomes 237. With the strip, the
  // picture would start at 10 and end at 890, but the window starts at 40: it is 850 high and the
  // picture sits at 10 − 40 = −30. At scale 1.5, 248.5 gives 372.75, so 373, and 41 gives 61.5, so
  // 62.
  const Case cases[] = {
      {"one pixel to spare: 1:1",
       {{0, 0, 1921, 1081, 0}, 1, 1920, 1080},
       {{0, 0, 1920, 1080}, 0, 1920, 1080}},
      {"ten to spare: scaled to the width",
       {{0, 0, 1930, 1090, 0}, 1, 1920, 1080},
       {{0, 2, 1930, 1086}, 0, 1930, 1086}},
      {"narrower picture: fits the height, centred",
       {{0, 0, 1600, 900, 0}, 1, 1280, 1024},
       {{237, 0, 1125, 900}, 0, 1125, 900}},
      {"the top strip stays uncovered",
       {{0, 0, 1600, 900, 40}, 1, 1600, 880},
       {{0, 40, 1600, 850}, -30, 1600, 880}},
      {"no size: the whole area",
       {{10, 20, 300, 200, 0}, 1, 0, 1080},
       {{10, 20, 300, 200}, 0, 300, 200}},
      {"scale 1.5, halves away from zero",
       {{248.5, 41, 640, 360, 0}, 1.5, 1920, 1080},
       {{373, 62, 960, 540}, 0, 960, 540}},
      {"an empty area still gives a 1 × 1 window",
       {{0, 0, 0, 0, 0}, 1, 1920, 1080},
       {{0, 0, 1, 1}, 0, 0, 0}},
  };
  for (const auto& [name, given, wanted] : cases) {
    SCOPED_TRACE(name);
    const auto place = place_picture(given.area, given.scale, given.width, given.height);
    EXPECT_EQ(place.window, wanted.window);
    EXPECT_EQ(place.shared.picture_x, 0);
    EXPECT_EQ(place.shared.picture_y, wanted.picture_y);
    EXPECT_EQ(int32_t(place.shared.picture_width), wanted.picture_width);
    EXPECT_EQ(int32_t(place.shared.picture_height), wanted.picture_height);
    EXPECT_EQ(int32_t(place.shared.window_width), wanted.window.width);
    EXPECT_EQ(int32_t(place.shared.window_height), wanted.window.height);
  }
  // The largest picture in a huge area: no 32-bit overflow on the way.
  const auto big = place_picture({0, 0, 100'000, 100'000, 0}, 1, 8192, 8192);
  EXPECT_EQ(big.window, (WindowPlace{0, 0, 100'000, 100'000}));
}

class StageControl : public AppFixture {
protected:
  // The default initialiser of `host` has run before this body does, so the state gets the same
  // object the tests inspect.
  StageControl() { state().stage_host = host; }

  // Leaves bob being watched with no picture size known yet. The stage is 1600 × 900 without an
  // overlay, the numbers behind the 237, 0, 1125, 900 the tests expect. The queue is emptied just
  // before the click, so the first command afterwards is the watch itself.
  void watch_bob() {
    auto bob = member(2, "bob", 2);
    bob.share = wire::ShareInfo{"Editor", true};
    log_in({voice_room(2, "Chat")}, {member(1, "ada", 2), bob});
    window.write_stage_x(0);
    window.write_stage_picture_top(0);
    window.write_stage_width(1600);
    window.write_stage_picture_height(900);
    window.write_stage_overlay_height(0);
    commands();
    window.watch_member(2);
  }
  void show_first_picture() { apply(Event::Watching{2, WatchStatus::PictureSize{1280, 1024}}); }

  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(StageControl, TheWatchCarriesThePictureWindowAndPlacingTwiceTellsOnce) {
  watch_bob();
  auto sent = commands();
  ASSERT_FALSE(sent.empty());
  // Points into `sent`, which has to stay alive and unchanged while `watch` is used.
  auto* watch = std::get_if<Command::Watch>(&sent[0].value);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->window, 0x400001u);
  EXPECT_EQ(host->made, 1);
  EXPECT_FALSE(host->shown); // hidden until the first picture's size is known

  show_first_picture();
  EXPECT_TRUE(host->shown);
  EXPECT_EQ(host->place, (WindowPlace{237, 0, 1125, 900}));
  {
    // The command and the UI side share this object: the placement made after the watch was sent
    // shows up here, and is read under its lock.
    auto& shared = *watch->stage;
    std::lock_guard lock(shared.lock);
    EXPECT_EQ(shared.placement.picture_width, 1125u);
    EXPECT_EQ(shared.placement.window_height, 900u);
  }
  EXPECT_EQ(count_of<Command::StageChanged>(commands()), 1u);
  window.stage_moved();
  window.stage_moved();
  EXPECT_EQ(count_of<Command::StageChanged>(commands()), 0u);
  window.write_stage_width(1500); // moves the window, not the picture inside it
  window.stage_moved();
  EXPECT_EQ(count_of<Command::StageChanged>(commands()), 0u);
  // (1500 − 1125) / 2 = 187.5, cut to 187.
  EXPECT_EQ(host->place, (WindowPlace{187, 0, 1125, 900}));
  // The lower height shrinks the picture to 800 × 1280 / 1024 = 1000 wide. Its size inside the
  // window changes, so one StageChanged is due, and the second call adds none.
  window.write_stage_picture_height(800);
  window.stage_moved();
  window.stage_moved();
  EXPECT_EQ(count_of<Command::StageChanged>(commands()), 1u);
}

TEST_F(StageControl, TheShareDialogHidesThePictureWindowUntilItCloses) {
  watch_bob();
  show_first_picture();
  ASSERT_TRUE(host->shown);
  window.refresh_share_sources();
  EXPECT_FALSE(host->shown);
  window.stage_moved(); // a placement while the dialog is open keeps it hidden
  EXPECT_FALSE(host->shown);
  window.close_share_dialog();
  EXPECT_TRUE(host->shown);
  EXPECT_EQ(host->place, (WindowPlace{237, 0, 1125, 900}));
}

TEST_F(StageControl, ASharerWhoStopsEndsTheWatchAndLeavesFullScreen) {
  watch_bob();
  show_first_picture();
  window.toggle_full_screen();
  EXPECT_TRUE(window.full_screen());
  EXPECT_EQ(host->full_screen, (std::vector<bool>{true}));
  // Drops what was sent so far, so the StopWatching counted below comes from bob's update.
  commands();
  server(wire::ServerMessage::MemberUpdate{member(2, "bob", 2)}); // no share any more
  EXPECT_FALSE(window.watching());
  EXPECT_FALSE(window.full_screen());
  EXPECT_EQ(host->full_screen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(host->shown);
  auto sent = commands();
  EXPECT_GT(count_of<Command::StopWatching>(sent), 0u);
}

TEST_F(StageControl, AWatchRequestIsFollowedWithinFiveSecondsOnly) {
  log_in({voice_room(2, "Chat")}, {member(1, "ada", 2), member(2, "bob", 2)});
  auto sharing = member(2, "bob", 2);
  sharing.share = wire::ShareInfo{"Editor", false};
  for (int seconds : {4, 5}) {
    SCOPED_TRACE(seconds);
    // Takes bob's share away again, so that in the second round the later update is once more a
    // start.
    server(wire::ServerMessage::MemberUpdate{member(2, "bob", 2)});
    // Backdates the request instead of sleeping. At 4 seconds the new share starts the watch; at 5
    // the request has expired. Either way it is used up.
    state().chosen_sharer = tarvi_client::app::ChosenSharer{2, std::chrono::steady_clock::now() -
                                                                   std::chrono::seconds(seconds)};
    server(wire::ServerMessage::MemberUpdate{sharing}); // bob starts sharing only now
    EXPECT_EQ(window.watching(), seconds < 5);
    EXPECT_FALSE(state().chosen_sharer);
    state().stop_watching();
  }
}

TEST_F(StageControl, APictureWindowThatCannotBeMadeFailsTheWatch) {
  // Has to be set before watch_bob(), because the window is asked for as the watch starts. The
  // text reappears inside the stage message.
  host->refuse = "this isn't one of X11's windows";
  watch_bob();
  EXPECT_EQ(window.stage_message(), "This can't be shown: this isn't one of X11's windows.");
  auto sent = commands();
  EXPECT_EQ(count_of<Command::Watch>(sent), 0u);
  EXPECT_GT(count_of<Command::StopWatching>(sent), 0u);
}

// Clicking the member already watched leaves the running watch alone: the picture stays and
// no new watch is asked for. After a failure the same click starts the watch again.
TEST_F(StageControl, ClickingTheWatchedMemberAgainKeepsThePicture) {
  watch_bob();
  show_first_picture();
  // Has to survive the click below, which shows along with the empty message that the watch was
  // not restarted.
  window.write_watch_size_choice(2);
  commands();
  window.watch_member(2);
  EXPECT_TRUE(host->shown);
  EXPECT_EQ(window.stage_message(), "");
  EXPECT_EQ(window.watch_size_choice(), 2);
  EXPECT_FALSE(state().chosen_sharer);
  auto sent = commands();
  EXPECT_EQ(count_of<Command::Watch>(sent), 0u);

  apply(Event::Watching{2, WatchStatus::Failed{"the GPU can't do video"}});
  EXPECT_EQ(window.stage_message(), "This can't be shown: the GPU can't do video.");
  commands();
  window.watch_member(2);
  EXPECT_EQ(window.stage_message(), "Waiting for bob's screen\u2026");
  EXPECT_EQ(count_of<Command::Watch>(commands()), 1u);
}
