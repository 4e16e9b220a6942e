// The main window as a whole: its title and size limits, and which pieces exist in each state
// of the application.
#include "tests/ui/main_window_scene.h"

#include <functional>
#include <gmock/gmock.h>
#include <set>

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::message;
using tarvi_test::QmlTest;

// Puts the whole main window into one state after another by writing values to its core, then
// reads back what the window made of them. One test follows the title through log-in, log-out and
// a change of server. The other walks a table: each row gets a scene of its own, enters its state,
// settles, and has its existing pieces compared with an exact set, while visibility is checked
// apart from existence.
class MainWindowStates : public QmlTest {};

TEST_F(MainWindowStates, TitleFollowsTheLogInAndKeepsTheSizeLimits) {
  MainWindowScene scene;
  ASSERT_TRUE(scene.window());
  EXPECT_EQ(scene.window()->title(), "tarvi");
  EXPECT_EQ(scene.window()->minimumSize(), QSize(640, 620));
  EXPECT_EQ(scene.window()->size(), QSize(1180, 760));
  scene.log_in();
  EXPECT_EQ(scene.window()->title(), QString::fromUtf8("tarvi \u00b7 chat.example.org"));
  scene.core.write_logged_in(false);
  scene.settle();
  // The core keeps the last address, but the title drops it at once.
  EXPECT_EQ(scene.window()->title(), "tarvi");
  // The address changes while still logged out, so the next log-in must show the new one; a title
  // kept from the first log-in would fail.
  scene.core.write_server_name("other.example.org");
  scene.core.write_logged_in(true);
  scene.settle();
  EXPECT_EQ(scene.window()->title(), QString::fromUtf8("tarvi \u00b7 other.example.org"));
}

// Pieces that come and go, each named by an item that exists exactly while it does.
const char* const pieces[] = {
    "voice_section",      "voice_bar",           "share_screen_button",  "source_line",
    "sound_problem",      "message_placeholder", "chat_divider",         "stage_text",
    "stage_status_line",  "stream_sound_button", "stream_volume_slider", "chat_toggle",
    "watch_size_choices", "click_away",          "composer_hint",
};

// One row of the table. The flags come last and have defaults, so a row writes them only as far as
// it needs: two for a shown stage, all three once the chat is hidden.
struct State {
  const char* name;
  QSize size;
  std::function<void(MainWindowScene&)> enter;
  // Compared for equality, so a name left out claims that the piece does not exist. Names must
  // come from pieces, or the row cannot pass.
  std::set<std::string> present;
  bool page_shown = true;
  bool stage_shown = false;
  bool chat_shown = true;
};

// Enters a voice room and then bob's screen, with sound, a status and a waiting message. Rows call
// it after log_in and change single values afterwards, such as turning the sound off.
void watch(MainWindowScene& scene) {
  scene.add_voice_rooms(true);
  scene.core.write_watched_name("bob");
  scene.core.write_watched_has_sound(true);
  scene.core.write_stage_status("60 fps");
  scene.core.write_stage_message("Waiting for bob's screen\u2026");
  scene.core.write_watching(true);
}

TEST_F(MainWindowStates, PiecesExistExactlyInTheirStates) {
  const State states[] = {
      {"logged out",
       {1180, 760},
       [](MainWindowScene&) {},
       {"message_placeholder", "composer_hint", "chat_toggle"},
       false,
       false,
       false},
      {"logged in, empty room",
       {1180, 760},
       [](MainWindowScene& s) { s.log_in(); },
       {"message_placeholder", "composer_hint", "chat_toggle"}},
      {"logged in with voice rooms and messages",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         s.add_voice_rooms(false);
         s.core.messages()->append(message("ada", "hello", true));
       },
       {"voice_section", "composer_hint", "chat_toggle"}},
      {"in a voice room with a sound problem",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         s.add_voice_rooms(true);
         s.core.write_sound_problem("The Speakers can't be used: it is gone");
       },
       {"voice_section", "voice_bar", "share_screen_button", "sound_problem", "message_placeholder",
        "composer_hint", "chat_toggle"}},
      {"sharing under an empty title, with a blank status and text in the composer",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         s.add_voice_rooms(true);
         s.core.write_sharing(true);
         // A single space already counts as text, so composer_hint goes. No share title is
         // written, and source_line is expected all the same.
         s.core.write_composer_text(" ");
       },
       {"voice_section", "voice_bar", "source_line", "message_placeholder", "chat_toggle"}},
      {"not in voice, whatever the share says",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         // Sharing and a sound problem are set without any voice room, so neither source_line nor
         // sound_problem may appear.
         s.core.write_share_title("Screen 1");
         s.core.write_sharing(true);
         s.core.write_sound_problem("gone");
       },
       {"message_placeholder", "composer_hint", "chat_toggle"}},
      {"watching on a wide area",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         // The width decides two pieces: at 1180 there is a chat_divider but no stage_status_line,
         // at 1600 there are both, and at 1047 the status line exists without the divider.
         watch(s);
       },
       {"voice_section", "voice_bar", "share_screen_button", "message_placeholder", "composer_hint",
        "chat_divider", "stage_text", "stream_sound_button", "stream_volume_slider", "chat_toggle"},
       true,
       true},
      {"watching on a stage wider than 760",
       {1600, 760},
       [](MainWindowScene& s) {
         s.log_in();
         watch(s);
       },
       {"voice_section", "voice_bar", "share_screen_button", "message_placeholder", "composer_hint",
        "chat_divider", "stage_text", "stage_status_line", "stream_sound_button",
        "stream_volume_slider", "chat_toggle"},
       true,
       true},
      {"watching on a narrow area with the quality open",
       {1047, 760},
       [](MainWindowScene& s) {
         s.log_in();
         watch(s);
         // The watching state has to reach the window before quality_button is looked up and
         // clicked at its position.
         s.settle();
         s.click(s.find("quality_button"));
       },
       {"voice_section", "voice_bar", "share_screen_button", "message_placeholder", "composer_hint",
        "stage_text", "stage_status_line", "stream_sound_button", "stream_volume_slider",
        "chat_toggle", "watch_size_choices"},
       true,
       true},
      {"watching a silent share on a small window with the chat hidden",
       {640, 620},
       [](MainWindowScene& s) {
         s.log_in();
         watch(s);
         s.core.write_watched_has_sound(false);
         s.core.write_stage_status_alert(true);
         s.settle();
         // Hiding the chat does not destroy it: chat_shown is false for this row, yet
         // message_placeholder and composer_hint stay in its set.
         s.click(s.find("chat_toggle"));
       },
       {"voice_section", "voice_bar", "share_screen_button", "message_placeholder", "composer_hint",
        "stage_text", "stage_status_line", "chat_toggle"},
       true,
       true,
       false},
      {"full screen",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         watch(s);
         s.core.write_full_screen(true);
         // An empty message removes stage_text. The set also lacks chat_divider and chat_toggle,
         // and has the status line that the windowed row of the same width lacks.
         s.core.write_stage_message("");
       },
       {"voice_section", "voice_bar", "share_screen_button", "message_placeholder", "composer_hint",
        "stage_status_line", "stream_sound_button", "stream_volume_slider"},
       true,
       true},
      {"sound settings open",
       {1180, 760},
       [](MainWindowScene& s) {
         s.log_in();
         s.core.write_sound_settings_open(true);
       },
       {"message_placeholder", "composer_hint", "click_away", "chat_toggle"}},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    // A new window for each row keeps values written for one state out of the next.
    MainWindowScene scene(state.size);
    state.enter(scene);
    scene.settle();
    std::set<std::string> present;
    for (const char* piece : pieces)
      if (scene.exists(piece))
        present.insert(piece);
    EXPECT_EQ(present, state.present);
    EXPECT_EQ(scene.find("server_page")->parentItem()->isVisible(), state.page_shown);
    EXPECT_EQ(scene.find("stage")->isVisible(), state.stage_shown);
    EXPECT_EQ(scene.find("chat_panel")->isVisible(), state.chat_shown);
  }
}

} // namespace
