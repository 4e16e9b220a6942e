// Start-up wiring, the share settings, the sound settings and the stage's texts.
#include "client/src/app/device_choices.h"
#include "client/src/app/share_sources.h"
#include "tests/client/app_fixture.h"

#include <QImage>
#include <cmath>

namespace {

using namespace tarvi_test;
using tarvi_common::video::ShareStatus;
using tarvi_screen::watch::WatchStatus;

// The values differ from what an untouched window shows, so a setting that is not passed on is
// noticed. 0.5 is exact as a float, so the volume can be compared as a double.
app::Settings saved_screen() {
  app::Settings settings;
  settings.address = "chat.example.org";
  settings.name = "ada";
  settings.audio.keep_noise = true;
  settings.screen = {.fps = 120, .mbps = 40, .sound = false, .volume = 0.5f};
  return settings;
}

class StartUp : public AppFixture {
public:
  // The settings go in through the base constructor, so they are there when the fixture sets up
  // the window.
  StartUp() : AppFixture(saved_screen()) {}
};

TEST_F(StartUp, ShowsTheSavedChoicesAndHandlesEveryCallback) {
  EXPECT_EQ(window.server_address(), "chat.example.org");
  EXPECT_EQ(window.user_name(), "ada");
  EXPECT_EQ(window.login_error(), "");
  EXPECT_TRUE(window.keep_noise());
  // Window choices are indices, not values: 120 fps is the third entry and 40 Mbps the fourth.
  EXPECT_EQ(window.share_fps_choice(), 2);
  EXPECT_EQ(window.share_mbps_choice(), 3);
  EXPECT_FALSE(window.share_sound());
  EXPECT_DOUBLE_EQ(window.watch_volume(), 0.5);
  // The list pairs a name with whether a handler is set, so a callback added to the window but not
  // wired fails here by its name.
  for (const auto& [name, installed] : window.handlers.installed())
    EXPECT_TRUE(installed) << name;
}

TEST(StartUpNotice, ABrokenFileIsReportedOnTheLogInPage) {
  qt_app();
  app::WindowState window;
  auto [sender, receiver] = app::make_queue<Command>();
  // No path and no writer are given, and the returned cell is not kept: the checks read only what
  // the wiring put into the window.
  app::wire_window(
      window, std::move(sender),
      {{}, "the settings are broken; see /x/client.toml.broken: bad", std::nullopt, {}});
  EXPECT_EQ(window.login_error(), "the settings are broken; see /x/client.toml.broken: bad");
  EXPECT_EQ(window.server_address(), "");
  EXPECT_FALSE(window.keep_noise());
}

class Share : public AppFixture {};

TEST_F(Share, NearestChoicesAndTheStoredValues) {
  struct Case {
    uint32_t fps, mbps;
    int fps_choice, mbps_choice;
  };
  // A stored value need not be one of the choices; the nearest is shown. Halfway values go to the
  // lower one: 45 fps shows as 30, 90 as 60, and 30 Mbps as 20. Values beyond either end show the
  // first or last choice.
  const Case cases[] = {
      {45, 15, 0, 1}, {90, 30, 1, 2}, {0, 0, 0, 0}, {1000, 1000, 2, 3}, {60, 20, 1, 2}};
  for (const Case& c : cases) {
    // The values are put straight into the state, past the setters, so these rounds save nothing
    // and the count of saves below starts at zero.
    state().screen.fps = c.fps;
    state().screen.mbps = c.mbps;
    state().show_screen_settings();
    EXPECT_EQ(window.share_fps_choice(), c.fps_choice) << c.fps;
    EXPECT_EQ(window.share_mbps_choice(), c.mbps_choice) << c.mbps;
  }

  // Indices outside the list still give a listed value. The expected ones are those of an unsigned
  // remainder: 4 mod 3 is 1, which is 60 fps, and -1 becomes the largest unsigned number, which
  // leaves 0 of three (30 fps) and 3 of four (40 Mbps).
  window.set_share_fps(-1);
  EXPECT_EQ(state().screen.fps, 30u);
  window.set_share_fps(4);
  EXPECT_EQ(state().screen.fps, 60u);
  window.set_share_mbps(-1);
  EXPECT_EQ(state().screen.mbps, 40u);
  window.set_share_sound(false);
  // One save for each of the four setter calls, and the last one carries the results of the
  // earlier calls too.
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved.back().screen.fps, 60u);
  EXPECT_EQ(saved.back().screen.mbps, 40u);
  EXPECT_FALSE(saved.back().screen.sound);
  EXPECT_EQ(window.share_mbps_choice(), 3);
}

TEST_F(Share, StatusesWithoutAShareAreDroppedAndAFailureStopsIt) {
  log_in({voice_room(2, "Chat")}, {member(1, "ada", 2)});
  apply(Event::Sharing{ShareStatus::Statistics{.fps = 60, .bitrate = 8'000'000}});
  apply(Event::Viewers{3});
  EXPECT_EQ(window.share_status(), "");

  // The share starts with empty figures. The zeros below show that the 60 fps reported before it
  // began were dropped and not kept for later.
  state().sharing = app::Sharing{.title = "Whole screen"};
  apply(Event::Viewers{1});
  EXPECT_EQ(window.share_title(), "Whole screen");
  EXPECT_EQ(window.share_status(), "1 viewer \u00b7 0 fps \u00b7 0.0 Mbps");
  // 8.25 is exactly halfway and is rounded to the even digit, 8.2; 59.5 becomes 60.
  apply(Event::Sharing{ShareStatus::Statistics{.fps = 59.5f, .bitrate = 8'250'000}});
  apply(Event::Viewers{2});
  EXPECT_EQ(window.share_status(), "2 viewers \u00b7 60 fps \u00b7 8.2 Mbps");
  // Empties the queue, so that the commands counted below come from the failure alone.
  commands();

  // A failure without a reason ends the share quietly: no notice, but the StopSharing command is
  // still sent. The second failure below has a reason, which is put into the notice.
  apply(Event::Sharing{ShareStatus::Failed{}});
  EXPECT_FALSE(state().sharing);
  EXPECT_EQ(window.share_title(), "");
  EXPECT_EQ(window.composer_notice(), "");
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Command::StopSharing>(commands[0].value));

  state().sharing = app::Sharing{.title = "x"};
  apply(Event::Sharing{ShareStatus::Failed{"the window is gone"}});
  EXPECT_EQ(window.composer_notice(), "Your screen can't be shared: the window is gone.");
}

TEST_F(Share, TheDialogShowsTheNewestListingAndSharesTheChosenSource) {
  using Kind = tarvi_screen::capture::CaptureSource::Kind;
  const tarvi_screen::capture::CaptureSource screen{Kind::Screen, 1}, editor{Kind::Window, 77};
  // The tester watches the model's signals from here on and aborts the test when a change of rows
  // breaks the model's rules.
  QAbstractItemModelTester tester(window.share_sources_model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  log_in({voice_room(2, "Chat")}, {member(1, "ada", 2)});
  // A share of the editor is already running, so the listing should preselect its row and not the
  // first one.
  state().sharing = app::Sharing{.source = editor, .title = "Code"};
  window.refresh_share_sources();
  EXPECT_TRUE(window.share_dialog_open());
  EXPECT_TRUE(window.looking_for_sources());
  // The number names this listing. Updates are wanted while the dialog is open and the number is
  // still the newest, which lets late results of an older listing be told apart.
  const uint32_t listing = state().source_generation;
  ASSERT_TRUE(app::wants_source_updates(state(), listing));

  app::show_source_list(state(), {{screen, "Whole screen", "1920 \u00d7 1080"},
                                  {editor, "main.cpp - Editor", "Code"}});
  EXPECT_FALSE(window.looking_for_sources());
  EXPECT_EQ(window.chosen_source(), 1); // the source being shared
  ASSERT_EQ(window.share_sources()->count(), 2u);
  EXPECT_EQ(window.share_sources()->row(1).detail, "Code");

  // 24 bytes, four for each pixel: they fit 2 × 3 exactly, while 2 × 2 needs 16, so the picture
  // with the wrong size is refused and the row stays without one.
  const std::vector<uint8_t> pixels(2 * 3 * 4, 0x80);
  app::show_source_picture(state(), editor, pixels, 2, 2); // the pixels do not fit 2 × 2
  EXPECT_FALSE(window.share_sources()->row(1).picture.isValid());
  app::show_source_picture(state(), editor, pixels, 2, 3);
  EXPECT_EQ(window.share_sources()->row(1).picture.value<QImage>().size(), QSize(2, 3));
  app::show_source_picture(state(), {Kind::Window, 5}, pixels, 2, 3); // no such row: dropped

  state().screen.mbps = 40;
  window.write_chosen_source(1);
  commands();
  window.start_share();
  auto commands = this->commands();
  // Changing from a running share to another takes a single Share command, without a StopSharing
  // before it.
  ASSERT_EQ(commands.size(), 1u);
  auto* share = std::get_if<Command::Share>(&commands[0].value);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->title, "Code"); // a window is shared under its application's name
  // The setting is in megabits, the command in bits per second: 40 becomes 40'000'000.
  EXPECT_EQ(share->bitrate, 40'000'000u);
  EXPECT_FALSE(window.share_dialog_open());
  EXPECT_EQ(window.share_sources()->count(), 0u);
  EXPECT_EQ(window.share_title(), "Code");
  EXPECT_FALSE(app::wants_source_updates(state(), listing)); // the dialog is closed

  // Opening the dialog again starts a new listing, so the old number is refused although a dialog
  // is open.
  window.refresh_share_sources();
  EXPECT_FALSE(app::wants_source_updates(state(), listing)); // an older listing
  // With no row chosen, starting a share sends nothing.
  window.write_chosen_source(-1);
  window.start_share();
  EXPECT_TRUE(this->commands().empty());
}

class Stage : public AppFixture {
protected:
  // ada and bob in Chat, bob sharing with sound; ada picks bob.
  void watch_bob() {
    // Bob's record already carries the share when ada logs in, so picking him can start at once.
    // The queue is emptied before the pick, which leaves only the pick's own commands to the test.
    auto bob = member(2, "bob", 2);
    bob.share = wire::ShareInfo{"Editor", true};
    log_in({voice_room(2, "Chat")}, {member(1, "ada", 2), bob});
    commands();
    window.watch_member(2);
  }
};

TEST_F(Stage, WatchingAMemberInTheSameRoomStartsAtOnce) {
  watch_bob();
  EXPECT_TRUE(window.watching());
  EXPECT_EQ(window.watched_name(), "bob");
  EXPECT_EQ(window.watched_title(), "Editor");
  EXPECT_TRUE(window.watched_has_sound());
  EXPECT_EQ(window.stage_message(), "Waiting for bob's screen\u2026");
  EXPECT_TRUE(window.voice_channels()->row(0).members->row(1).watched);
  auto commands = this->commands();
  // The order counts: Watch comes first, then the volume to play it at.
  ASSERT_EQ(commands.size(), 2u);
  auto* watch = std::get_if<Command::Watch>(&commands[0].value);
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->sharer, 2);
  EXPECT_TRUE(watch->sound);
  EXPECT_TRUE(std::holds_alternative<Command::SetWatchVolume>(commands[1].value));

  // A volume that is not a number is silence, and silence asks again without sound.
  window.set_watch_volume(std::nan(""));
  EXPECT_DOUBLE_EQ(window.watch_volume(), 0.0);
  commands = this->commands();
  ASSERT_EQ(commands.size(), 2u);
  watch = std::get_if<Command::Watch>(&commands[1].value);
  ASSERT_TRUE(watch);
  EXPECT_FALSE(watch->sound);

  // The sharer leaves the room: watching stops.
  server(wire::ServerMessage::MemberUpdate{member(2, "bob", 3)});
  EXPECT_FALSE(window.watching());
  EXPECT_EQ(window.stage_message(), "Waiting for bob's screen\u2026");
  for (const auto& row : window.voice_channels()->row(0).members->rows())
    EXPECT_FALSE(row.watched);
}

TEST_F(Stage, FiguresLine) {
  watch_bob();
  using std::chrono::microseconds;
  struct Case {
    std::optional<WatchStatus> before;
    WatchStatus::Statistics statistics;
    const char* line;
    bool alert;
  };
  const WatchStatus size = WatchStatus::PictureSize{1920, 1080};
  // The cases run in order on one state: the first must come before a size is known, and later
  // lines keep the size. 59.6 fps rounds to 60 and 0.5 to the even 0, 40.9 ms is cut to 40, a loss
  // of 0.4 % is left out and 3.1 % shows as 3 %.
  const Case cases[] = {
      {std::nullopt,
       {59.6f, 8'260'000, microseconds(40'900), 0.004f},
       "60 fps \u00b7 8.3 Mbps \u00b7 40 ms",
       false},
      {size,
       {59.6f, 8'260'000, microseconds(40'900), 0.004f},
       "1920\u00d71080 \u00b7 60 fps \u00b7 8.3 Mbps \u00b7 40 ms",
       false},
      {size,
       {59.6f, 8'260'000, std::nullopt, 0.031f},
       "1920\u00d71080 \u00b7 60 fps \u00b7 8.3 Mbps \u00b7 3 % lost",
       false},
      {size,
       {0.5f, 8'250'000, std::nullopt, 0},
       "1920\u00d71080 \u00b7 0 fps \u00b7 8.2 Mbps",
       false},
  };
  for (const Case& c : cases) {
    if (c.before)
      apply(Event::Watching{2, *c.before});
    apply(Event::Watching{2, c.statistics});
    EXPECT_EQ(window.stage_status().toStdString(), c.line);
    EXPECT_EQ(window.stage_status_alert(), c.alert);
  }
  EXPECT_EQ(window.stage_message(), ""); // the first picture took the waiting text away

  // Three silent reports in a row while showing: "No signal" until pictures come again.
  const WatchStatus::Statistics silent{0, 0, std::nullopt, 0};
  apply(Event::Watching{2, silent});
  apply(Event::Watching{2, silent});
  EXPECT_FALSE(window.stage_status_alert());
  // A rate that is not a number counts as silent too.
  apply(Event::Watching{2, WatchStatus::Statistics{std::nanf(""), 0, std::nullopt, 0}});
  EXPECT_TRUE(window.stage_status_alert());
  EXPECT_EQ(window.stage_status(), "No signal");
  apply(Event::Watching{3, WatchStatus::Statistics{30, 1'000'000, std::nullopt, 0}});
  EXPECT_EQ(window.stage_status(), "No signal"); // another sharer's report changes nothing
  // One report with pictures clears the alert and needs no run of good ones.
  apply(Event::Watching{2, WatchStatus::Statistics{30, 1'000'000, std::nullopt, 0}});
  EXPECT_FALSE(window.stage_status_alert());

  commands();
  // A failure replaces the figures with a message and also tells the other side to stop, so no
  // stream goes on for a stage that can't show it.
  apply(Event::Watching{2, WatchStatus::Failed{"the GPU can't do video"}});
  EXPECT_EQ(window.stage_message(), "This can't be shown: the GPU can't do video.");
  auto commands = this->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Command::StopWatching>(commands[0].value));
}

// The system's choice is entry 0, so device i is entry i + 1: "pulse:c", the third device, is 3.
// Two devices share the name "Headset", which shows that the identifier is compared and not the
// name.
TEST(DeviceChoices, SystemChoiceListedAndNotConnected) {
  std::vector<app::DeviceInfo> devices{
      {"pulse:a", "Headset"}, {"pulse:b", "Webcam"}, {"pulse:c", "Headset"}};
  struct Case {
    std::optional<std::string> chosen;
    int current;
    qsizetype entries;
  };
  const Case cases[] = {{std::nullopt, 0, 4}, {"pulse:c", 3, 4}, {"pulse:gone", 4, 5}};
  for (const Case& c : cases) {
    // A fresh copy for each case, because device_choices may add to the list it is given: a chosen
    // device that is missing is appended, so that names and devices keep matching by position.
    auto listed = devices;
    const app::DeviceChoices choices = app::device_choices(listed, c.chosen);
    EXPECT_EQ(choices.current, c.current);
    ASSERT_EQ(choices.names.size(), c.entries);
    EXPECT_EQ(choices.names.front(), "The system's choice");
    if (c.current == 4) {
      EXPECT_EQ(choices.names.back(), "The one you chose (not connected)");
      EXPECT_EQ(listed.back().id, "pulse:gone");
    }
  }
}

class Sound : public AppFixture {};

TEST_F(Sound, ChoicesAreSavedAndSent) {
  app::show_device_lists(
      state(), {{{"pulse:mic1", "Mic 1"}, {"pulse:mic2", "Mic 2"}}, {{"pulse:out", "Speakers"}}});
  EXPECT_EQ(window.microphones().value("names").toStringList().size(), 3);
  window.choose_microphone(2);
  window.choose_speakers(1);
  window.set_keep_noise(true);
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved.back().audio.microphone, "pulse:mic2");
  EXPECT_EQ(saved.back().audio.speakers, "pulse:out");
  EXPECT_TRUE(saved.back().audio.keep_noise);
  window.choose_microphone(0);
  window.choose_speakers(2); // one past the end: the system's choice
  EXPECT_FALSE(saved.back().audio.microphone);
  EXPECT_FALSE(saved.back().audio.speakers);

  auto commands = this->commands();
  // Five changes, five commands; showing the lists sent none. The third belongs to the noise
  // option, yet it carries the microphone chosen before, since a command holds the audio settings
  // as a whole.
  ASSERT_EQ(commands.size(), 5u);
  auto* audio = std::get_if<Command::SetAudio>(&commands[2].value);
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->audio.microphone, "pulse:mic2");
  EXPECT_TRUE(audio->audio.keep_noise);
}

} // namespace
