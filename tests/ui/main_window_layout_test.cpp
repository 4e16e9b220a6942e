// The server page's geometry: the message area's 800 px switch while watching, full screen,
// the channel column around the voice bar, and the composer box that grows with its text.
#include "tests/ui/main_window_scene.h"

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;

class MainWindowLayout : public QmlTest {};

TEST_F(MainWindowLayout, ChatAndStageFollowTheMessageAreaWidth) {
  struct Case {
    const char* name;
    int width;
    bool watching, chat_shown, full_screen;
    QRectF stage, chat; // in the window
    bool divider;
  };
  const int h = 760;
  const Case cases[] = {
      {"not watching", 1180, false, true, false, {}, {248, 0, 932, h}, false},
      // 1048 leaves a message area of exactly 800: wide.
      {"wide at 800", 1048, true, true, false, {248, 0, 460, h}, {708, 0, 340, h}, true},
      {"narrow at 799",
       1047,
       true,
       true,
       false,
       {248, 0, 799, h - 342},
       {248, h - 342, 799, 342},
       false},
      {"wide, chat hidden", 1180, true, false, false, {248, 0, 932, h}, {}, false},
      {"narrow, chat hidden", 900, true, false, false, {248, 0, 652, h}, {}, false},
      {"full screen", 1180, true, true, true, {0, 0, 1180, h}, {840, 0, 340, h}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowScene scene({c.width, h});
    scene.log_in();
    scene.core.write_watching(c.watching);
    scene.core.write_full_screen(c.full_screen);
    scene.find("stage")->setProperty("chat_shown", c.chat_shown);
    scene.settle();
    QQuickItem* stage = scene.find("stage");
    QQuickItem* chat = scene.find("chat_panel");
    if (c.watching)
      EXPECT_EQ(scene.rect(stage), c.stage);
    EXPECT_EQ(chat->isVisible(), !c.chat.isEmpty());
    if (!c.chat.isEmpty()) {
      // 0.45 of 760 is 342.
      EXPECT_EQ(scene.rect(chat), c.chat);
      EXPECT_EQ(scene.rect(scene.find("message_list")).width(), c.chat.width());
      EXPECT_EQ(scene.rect(scene.find("composer_box")).width(), c.chat.width() - 32);
    }
    EXPECT_EQ(scene.exists("chat_divider"), c.divider);
    if (c.divider)
      EXPECT_EQ(scene.rect(scene.find("chat_divider")), QRectF(c.width - 340, 0, 1, h));
    // The core reads where the stage is, for the picture window.
    EXPECT_EQ(scene.core.stage_x(), c.watching ? scene.rect(stage).x() : scene.core.stage_x());
  }
}

TEST_F(MainWindowLayout, ChannelColumnMakesRoomForTheVoiceBar) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(false);
  QQuickItem* list = scene.find("channel_list_view");
  EXPECT_EQ(scene.rect(scene.find("user_panel")), QRectF(0, 760 - 52, 248, 52));
  EXPECT_EQ(scene.rect(list), QRectF(0, 56, 248, 760 - 56 - 52));

  scene.core.write_voice_channel_name("Lounge");
  scene.settle();
  QRectF bar = scene.rect(scene.find("voice_bar"));
  // 10 above the row, the 32 of the row, 4 below.
  EXPECT_EQ(bar, QRectF(0, 760 - 52 - 46, 248, 46));
  EXPECT_EQ(scene.rect(list).bottom(), bar.top());
  EXPECT_EQ(scene.rect(scene.find("share_screen_button")), QRectF(166, bar.y() + 10, 32, 32));
  EXPECT_EQ(scene.rect(scene.find("leave_voice_button")), QRectF(206, bar.y() + 10, 32, 32));
  EXPECT_EQ(scene.find("voice_room_name")->width(), 114);

  // Sharing frees the share button's cell for the name and stacks the controls below.
  scene.core.write_share_title("Screen 1");
  scene.core.write_sharing(true);
  scene.core.write_share_status("No viewers yet");
  scene.settle();
  EXPECT_EQ(scene.find("voice_room_name")->width(), 154);
  QRectF controls = scene.rect(scene.find("source_line")->parentItem());
  bar = scene.rect(scene.find("voice_bar"));
  EXPECT_EQ(controls.x(), 18);
  EXPECT_EQ(controls.y(), bar.y() + 10 + 32 + 4);
  EXPECT_EQ(bar.height(), 10 + 32 + 4 + controls.height() + 4);
  EXPECT_EQ(bar.bottom(), 760 - 52);

  auto speaker = [&] { return scene.find("voice_speaker")->property("color").value<QColor>(); };
  EXPECT_EQ(speaker(), QColor("#4fd18b"));

  // A long problem wraps within 220 and makes the bar taller; clearing it shrinks it back.
  const qreal sharing_height = bar.height();
  scene.core.write_sound_problem("The Microphone can't be used: the device was unplugged while "
                                 "it was recording and has not come back");
  scene.settle();
  QQuickItem* problem = scene.find("sound_problem");
  EXPECT_EQ(problem->width(), 220);
  EXPECT_GT(problem->height(), 20);
  EXPECT_EQ(scene.rect(scene.find("voice_bar")).height(), sharing_height + problem->height() + 4);
  EXPECT_EQ(speaker(), QColor("#ff7b7b"));
  scene.core.write_sound_problem("");
  scene.settle();
  EXPECT_EQ(scene.rect(scene.find("voice_bar")).height(), sharing_height);
  EXPECT_EQ(speaker(), QColor("#4fd18b"));

  scene.core.write_voice_channel_name("");
  scene.settle();
  EXPECT_FALSE(scene.exists("voice_bar"));
  EXPECT_EQ(scene.rect(list), QRectF(0, 56, 248, 760 - 56 - 52));
}

TEST_F(MainWindowLayout, ComposerGrowsFromOneLineTo190AndThenScrolls) {
  MainWindowScene scene;
  scene.log_in();
  QQuickItem* box = scene.find("composer_box");
  QQuickItem* input = scene.find("message_input");
  EXPECT_TRUE(input->hasActiveFocus());
  EXPECT_EQ(box->height(), 46);
  const qreal list_height = scene.find("message_list")->height();

  qreal last = box->height();
  for (int line = 0; line < 12; ++line) {
    scene.type("line");
    scene.key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_GE(box->height(), last);
    last = box->height();
  }
  EXPECT_EQ(box->height(), 190);
  EXPECT_GT(input->height(), 166);
  // The message list gives up the height the box takes; the box stays inside the window.
  EXPECT_EQ(scene.find("message_list")->height(), list_height - (190 - 46));
  EXPECT_EQ(scene.rect(box).bottom(), 760 - 16);
  EXPECT_TRUE(scene.log.take().empty());
  EXPECT_TRUE(scene.core.composer_text().startsWith("line\nline\n"));
}

} // namespace
