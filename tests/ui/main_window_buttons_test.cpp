// Every button of the main window answers a click, Return, Space and the accessible press,
// and each of them raises the button's callback exactly once; rows answer the click and the
// accessible press.
#include "tests/ui/main_window_scene.h"

#include <QAccessibleActionInterface>
#include <functional>

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;
using Calls = std::vector<std::string>;

// The fixture holds no state. Each test builds its own MainWindowScene, whose log records the
// callbacks that the window raises.
class MainWindowButtons : public QmlTest {};

enum class Way { Click, Return, Space, Press };
const Way ways[] = {Way::Click, Way::Return, Way::Space, Way::Press};
// Names the way in failure traces, since the loops below run the same checks once for each way.
const char* way_name(Way way) {
  switch (way) {
  case Way::Click:
    return "click";
  case Way::Return:
    return "Return";
  case Way::Space:
    return "Space";
  case Way::Press:
    return "accessible press";
  }
  return "";
}

// Goes through the accessibility tree, so neither the pointer nor the focus is involved. It does
// not settle the scene; callers do that before they look at the result. ASSERT_TRUE needs a void
// function and leaves only this one.
void press(QQuickItem* item) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
  ASSERT_TRUE(node && node->actionInterface());
  node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

void activate(MainWindowScene& scene, QQuickItem* item, Way way) {
  switch (way) {
  case Way::Click:
    scene.click(item);
    break;
  case Way::Return:
  case Way::Space:
    // A key goes to whichever item has the focus, so the button must hold it first. Otherwise
    // Return could land in the message input and post a message.
    item->forceActiveFocus(Qt::TabFocusReason);
    scene.settle();
    ASSERT_TRUE(item->hasActiveFocus());
    scene.key(way == Way::Return ? Qt::Key_Return : Qt::Key_Space);
    break;
  case Way::Press:
    press(item);
    scene.settle();
    break;
  }
}

// The states build on each other: sharing() and watching() both start from here, and this starts
// from a logged-in window.
void in_voice(MainWindowScene& s) {
  s.log_in();
  s.add_voice_rooms(true);
}
void sharing(MainWindowScene& s) {
  in_voice(s);
  s.core.write_share_title("Screen 1");
  s.core.write_sharing(true);
}
// The sound flag is part of this state because the table below looks for stream_sound_button in
// it.
void watching(MainWindowScene& s) {
  in_voice(s);
  s.core.write_watched_has_sound(true);
  s.core.write_watching(true);
}

TEST_F(MainWindowButtons, EachButtonRaisesItsCallbackOnceEveryWay) {
  // One row of the table: enter brings a fresh scene to the state that shows the button, calls is
  // the whole log expected after one activation, and label is the accessible name before it.
  struct Case {
    const char* button;
    std::function<void(MainWindowScene&)> enter;
    Calls calls;
    const char* label;
  };
  const Case cases[] = {
      {"log_out_button", [](MainWindowScene& s) { s.log_in(); }, {"log_out"}, "Log out"},
      {"mute_button", [](MainWindowScene& s) { s.log_in(); }, {"toggle_mute"}, "Mute"},
      {"deafen_button",
       [](MainWindowScene& s) { s.log_in(); },
       {"toggle_deafen"},
       "Stop hearing others"},
      {"sound_settings_button",
       [](MainWindowScene& s) { s.log_in(); },
       {"refresh_devices"},
       "Microphone and speakers"},
      {"share_screen_button", in_voice, {"refresh_share_sources"}, "Share your screen"},
      {"leave_voice_button", in_voice, {"leave_voice"}, "Leave the voice channel"},
      {"share_other_button",
       sharing,
       {"refresh_share_sources"},
       "Share something else, or in another way"},
      {"stop_sharing_button", sharing, {"stop_sharing"}, "Stop sharing"},
      {"full_screen_button", watching, {"toggle_full_screen"}, "Full screen"},
      {"stop_watching_button", watching, {"stop_watching"}, "Stop watching"},
      {"stream_sound_button", watching, {"set_watch_volume"}, "Don't hear it"},
  };
  for (const Case& c : cases) {
    // A new scene for each button keeps one button's state from reaching the next. The four ways
    // share it, and the label is checked before each, so the callbacks here must only be logged:
    // after three activations mute_button must still read "Mute".
    MainWindowScene scene;
    c.enter(scene);
    for (Way way : ways) {
      SCOPED_TRACE(std::string(c.button) + " by " + way_name(way));
      // take() returns the log and empties it, so whatever the set-up raised is not counted
      // against the button.
      scene.log.take();
      QQuickItem* button = scene.find(c.button);
      ASSERT_TRUE(button);
      EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), c.label);
      activate(scene, button, way);
      EXPECT_EQ(scene.log.take(), c.calls);
      // The popover opened by the settings button lies over everything; close it again.
      scene.core.write_sound_settings_open(false);
      scene.settle();
    }
  }
}

TEST_F(MainWindowButtons, StageButtonsOfItsOwnFlipItsState) {
  MainWindowScene scene;
  watching(scene);
  QQuickItem* stage = scene.find("stage");
  // Both controls are activated twice in each round, which brings the choices and the chat back to
  // where they began, ready for the next way.
  for (Way way : ways) {
    SCOPED_TRACE(way_name(way));
    activate(scene, scene.find("quality_button"), way);
    EXPECT_TRUE(scene.exists("watch_size_choices"));
    activate(scene, scene.find("quality_button"), way);
    EXPECT_FALSE(scene.exists("watch_size_choices"));

    QQuickItem* toggle = scene.find("chat_toggle");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name),
              "Hide the chat");
    activate(scene, toggle, way);
    EXPECT_FALSE(stage->property("chat_shown").toBool());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name),
              "Show the chat beside it");
    activate(scene, toggle, way);
    EXPECT_TRUE(stage->property("chat_shown").toBool());
  }
  // The log has not been read before, so this covers the set-up and all sixteen activations: these
  // buttons change the window alone and raise no callback.
  EXPECT_TRUE(scene.log.take().empty());
}

TEST_F(MainWindowButtons, LabelsFollowTheState) {
  MainWindowScene scene;
  watching(scene);
  // Looks the button up on each call, so the name is read from the item as it is now.
  auto label = [&](const char* name) {
    return QAccessible::queryAccessibleInterface(scene.find(name))->text(QAccessible::Name);
  };
  // Deafened mutes too: the core keeps `muted` true, and the button offers to unmute.
  scene.core.write_muted(true);
  scene.core.write_deafened(true);
  scene.core.write_full_screen(true);
  // Tiny volumes count as silence: 0.0000005 must offer to hear the stream again, while 0.00001
  // below already counts as audible. The limit lies somewhere between the two.
  scene.core.write_watch_volume(0.0000005);
  scene.settle();
  EXPECT_EQ(label("mute_button"), "Unmute");
  EXPECT_EQ(label("deafen_button"), "Hear others again");
  EXPECT_EQ(label("full_screen_button"), "Leave full screen");
  EXPECT_EQ(label("stream_sound_button"), "Hear it again");
  scene.core.write_watch_volume(0.00001);
  scene.settle();
  EXPECT_EQ(label("stream_sound_button"), "Don't hear it");
}

TEST_F(MainWindowButtons, RowsAnswerTheClickAndTheAccessiblePress) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(false);
  QQuickItem* list = scene.find("channel_list");
  QQuickItem* stage = scene.find("stage");
  for (Way way : {Way::Click, Way::Press}) {
    SCOPED_TRACE(way_name(way));
    // Hides the chat and moves the focus away before each round; without this the second round
    // would pass on what the first one left behind.
    stage->setProperty("chat_shown", false);
    scene.find("mute_button")->forceActiveFocus();
    // Rows count from zero, so the second child must raise select_room(1).
    QQuickItem* random = list->childItems().at(1);
    activate(scene, random, way);
    EXPECT_EQ(scene.log.take(), Calls{"select_room(1)"});
    // Choosing a room shows the chat and puts the focus back into the message input.
    EXPECT_TRUE(stage->property("chat_shown").toBool());
    EXPECT_TRUE(scene.find("message_input")->hasActiveFocus());
  }
  QQuickItem* quiet = nullptr;
  QQuickItem* bob = nullptr;
  // The voice rows are found by their properties. A header carries no room name itself, so its
  // parent's is compared; for bob the name alone is not enough, and the item must also have a peer
  // property.
  for (QQuickItem* item : tarvi_test::descendants(scene.find("channel_list_view"))) {
    if (item->objectName() == "header" && item->parentItem()->property("name") == "Quiet room")
      quiet = item;
    if (item->property("name") == "bob" && item->property("peer").isValid())
      bob = item;
  }
  ASSERT_TRUE(quiet && bob);
  for (Way way : {Way::Click, Way::Press}) {
    SCOPED_TRACE(way_name(way));
    activate(scene, quiet, way);
    EXPECT_EQ(scene.log.take(), Calls{"join_voice(1)"});
    activate(scene, bob, way);
    EXPECT_EQ(scene.log.take(), Calls{"watch_member(2)"});
  }
}

TEST_F(MainWindowButtons, SoundSettingsOpenAfterTheDeviceListsAndCloseByAClickAway) {
  MainWindowScene scene;
  scene.log_in();
  QQuickItem* settings = scene.find("sound_settings_button");
  scene.click(settings);
  EXPECT_EQ(scene.log.take(), Calls{"refresh_devices"});
  EXPECT_TRUE(scene.core.sound_settings_open());
  EXPECT_TRUE(scene.exists("click_away"));
  // Activating the button again closes without asking for the lists.
  press(settings);
  scene.settle();
  EXPECT_TRUE(scene.log.take().empty());
  EXPECT_FALSE(scene.core.sound_settings_open());

  // A click elsewhere only closes the popover: the channel row under it is not chosen.
  scene.click(settings);
  // Drops the refresh_devices entry from opening again, so the empty log below speaks only for the
  // click on the row.
  scene.log.take();
  scene.click(scene.find("channel_list")->childItems().at(2));
  EXPECT_TRUE(scene.log.take().empty());
  EXPECT_FALSE(scene.core.sound_settings_open());
  EXPECT_FALSE(scene.exists("click_away"));
}

} // namespace
