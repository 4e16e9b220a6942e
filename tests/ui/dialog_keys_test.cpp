// Keys and focus while a dialog is open, on the real main window with real key events: Tab and
// Backtab go round the dialog's own controls and reach each of them, Escape closes or cancels
// from wherever the focus is inside, nothing behind the dialog takes a key, and the focus goes
// back where it was once the dialog has gone.
#include "tests/ui/dialog_scene.h"

#include <set>

namespace {

using namespace tarvi_test;

class DialogKeys : public QmlTest {};

QVariantMap choices(QStringList names, int current) {
  return {{"names", names}, {"current", current}};
}

// The options of a choice row, in order.
std::vector<QQuickItem*> options_of(QQuickItem* row) {
  std::vector<QQuickItem*> out;
  for (auto* c : row->childItems())
    if (c->property("is_selected").isValid())
      out.push_back(c);
  return out;
}

// Presses `key` `steps` times; every item that took the focus meanwhile, in order.
std::vector<QQuickItem*> walk(MainWindowScene& scene, int steps, int key = Qt::Key_Tab) {
  std::vector<QQuickItem*> seen;
  for (int i = 0; i < steps; ++i) {
    scene.key(key);
    seen.push_back(scene.window()->activeFocusItem());
  }
  return seen;
}

// Checks that every item of `seen` lies in `dialog` and that each of `wanted` is among them.
void expect_round(const std::vector<QQuickItem*>& seen, QQuickItem* dialog,
                  const std::vector<QQuickItem*>& wanted) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_TRUE(seen[i]) << "step " << i << ": no focus";
    EXPECT_TRUE(seen[i] == dialog || dialog->isAncestorOf(seen[i]))
        << "step " << i << ": the focus left the dialog for " << seen[i]->objectName().toStdString()
        << " (" << seen[i]->metaObject()->className() << ")";
  }
  const std::set<QQuickItem*> reached(seen.begin(), seen.end());
  for (QQuickItem* item : wanted) {
    ASSERT_TRUE(item);
    EXPECT_TRUE(reached.count(item)) << "Tab never reaches " << item->objectName().toStdString();
  }
}

struct InVoice {
  InVoice() {
    scene.log_in();
    scene.add_voice_rooms(true);
    scene.log.take();
  }
  MainWindowScene scene;
};

TEST_F(DialogKeys, TheShareDialogKeepsTabAndKeysToItself) {
  InVoice v;
  MainWindowScene& scene = v.scene;
  // The user reached the share button with the keyboard and opened the dialog from there.
  QQuickItem* share_button = scene.find("share_screen_button");
  share_button->forceActiveFocus(Qt::TabFocusReason);
  auto rows = std::make_shared<rooms::ShareSourceListModel>();
  rows->replace_all(
      {{"Whole screen", "1920 \u00d7 1080", {}}, {"Notes", "Editor", {}}, {"Sketch", "Paint", {}}});
  scene.core.write_share_sources(rows);
  scene.core.write_share_dialog_open(true);
  scene.settle(30);
  QQuickItem* dialog = scene.find("share_dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(scene.window()->activeFocusItem(), dialog);

  std::vector<QQuickItem*> wanted = {child(dialog, "share_close"), child(dialog, "sound_box"),
                                     child(dialog, "share_button")};
  for (int i = 0; i < 3; ++i)
    wanted.push_back(child(dialog, ("source_tile_" + std::to_string(i)).c_str()));
  for (auto* o : options_of(child(dialog, "fps_choice")))
    wanted.push_back(o);
  for (auto* o : options_of(child(dialog, "mbps_choice")))
    wanted.push_back(o);
  ASSERT_EQ(wanted.size(), 13u);
  // Twice round, forwards and backwards.
  expect_round(walk(scene, 30), dialog, wanted);
  expect_round(walk(scene, 30, Qt::Key_Backtab), dialog, wanted);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});

  // Space acts on the focused control of the dialog, never on one behind it.
  auto focus = [&](QQuickItem* item) {
    for (int i = 0; i < 40 && scene.window()->activeFocusItem() != item; ++i)
      scene.key(Qt::Key_Tab);
    ASSERT_EQ(scene.window()->activeFocusItem(), item);
  };
  QQuickItem* tile = child(dialog, "source_tile_2");
  focus(tile);
  EXPECT_TRUE(child(tile, "focus_ring"));
  scene.key(Qt::Key_Space);
  EXPECT_EQ(scene.core.chosen_source(), 2);
  QQuickItem* sixty = options_of(child(dialog, "fps_choice"))[1];
  focus(sixty);
  scene.key(Qt::Key_Space);
  focus(child(dialog, "sound_box"));
  scene.key(Qt::Key_Space);
  EXPECT_EQ(scene.log.take(),
            (std::vector<std::string>{"set_share_fps(1)", "set_share_sound(true)"}));
  // Return on a tile picks it and shares it.
  focus(child(dialog, "source_tile_1"));
  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.core.chosen_source(), 1);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"start_share"});

  // Escape closes from every control, and the close button answers Space.
  for (QQuickItem* item : {child(dialog, "source_tile_0"), sixty, child(dialog, "share_close")}) {
    focus(item);
    scene.key(Qt::Key_Escape);
    EXPECT_EQ(scene.log.take(), std::vector<std::string>{"close_share_dialog"})
        << item->objectName().toStdString();
  }
  scene.key(Qt::Key_Space);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"close_share_dialog"});

  // Gone: the page takes keys again, and the focus is back on the share button.
  scene.core.write_share_dialog_open(false);
  scene.settle(30);
  EXPECT_EQ(scene.window()->activeFocusItem(), share_button);
  scene.key(Qt::Key_Space);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"refresh_share_sources"});
}

TEST_F(DialogKeys, TheSoundSettingsKeepTabAndKeysToThemselves) {
  InVoice v;
  MainWindowScene& scene = v.scene;
  scene.core.write_microphones(choices({"The system's choice", "Desk microphone"}, 1));
  scene.core.write_speakers(choices({"The system's choice"}, 0));
  // Opened from the keyboard: the settings button has the focus.
  QQuickItem* opener = scene.find("sound_settings_button");
  opener->forceActiveFocus(Qt::TabFocusReason);
  scene.key(Qt::Key_Space);
  EXPECT_TRUE(scene.core.sound_settings_open());
  QQuickItem* settings = scene.find("sound_settings");
  ASSERT_TRUE(settings);
  QQuickItem* focused = scene.window()->activeFocusItem();
  EXPECT_TRUE(focused == settings || settings->isAncestorOf(focused));
  // Keys typed now reach neither the composer nor anything else behind the card.
  scene.type("hi ");
  EXPECT_EQ(scene.core.composer_text(), "");

  expect_round(walk(scene, 14), settings,
               {scene.find("sound_close"), child(scene.find("microphone_group"), "choice"),
                child(scene.find("speakers_group"), "choice"), scene.find("noise_box")});
  expect_round(walk(scene, 14, Qt::Key_Backtab), settings, {scene.find("sound_close")});
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"refresh_devices"});

  // The close button answers Space; Escape closes from a device choice.
  for (int i = 0; i < 20 && scene.window()->activeFocusItem() != scene.find("sound_close"); ++i)
    scene.key(Qt::Key_Tab);
  scene.key(Qt::Key_Space);
  EXPECT_FALSE(scene.core.sound_settings_open());
  EXPECT_EQ(scene.window()->activeFocusItem(), opener);
  scene.core.write_sound_settings_open(true);
  scene.settle(30);
  for (int i = 0;
       i < 20 && scene.window()->activeFocusItem() != child(scene.find("speakers_group"), "choice");
       ++i)
    scene.key(Qt::Key_Tab);
  scene.key(Qt::Key_Escape);
  EXPECT_FALSE(scene.core.sound_settings_open());
  // The focus is back on the settings button, which takes keys again.
  EXPECT_EQ(scene.window()->activeFocusItem(), opener);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});
  scene.key(Qt::Key_Space);
  EXPECT_TRUE(scene.core.sound_settings_open());
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"refresh_devices"});
}

TEST_F(DialogKeys, TheTrustQuestionTakesTheKeysAndEscapeCancels) {
  MainWindowScene scene;
  scene.core.write_server_address("chat.example.org");
  scene.core.write_connecting(true);
  scene.core.write_pending_fingerprint(
      "0a1b-2c3d-4e5f-6a7b-8c9d-0e1f-2a3b-4c5d-6e7f-8a9b-0c1d-2e3f-4a5b-6c7d-8e9f-0a1b");
  scene.settle(30);
  QQuickItem* dialog = scene.find("trust_dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(scene.window()->activeFocusItem(), dialog); // no answer is marked
  QQuickItem* trust = child(dialog, "trust_button");
  QQuickItem* cancel = child(child(dialog, "cancel_button"), "action");
  expect_round(walk(scene, 6), dialog, {trust, cancel});
  expect_round(walk(scene, 6, Qt::Key_Backtab), dialog, {trust, cancel});
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{});
  scene.key(Qt::Key_Escape);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"log_out"});
  // Escape cancels from either answer too.
  trust->forceActiveFocus(Qt::TabFocusReason);
  scene.key(Qt::Key_Escape);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"log_out"});
}

} // namespace
