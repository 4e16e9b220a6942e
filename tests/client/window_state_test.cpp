/*
 * Checks the window's state object from both sides: C++ code that writes properties and installs
 * handlers, and QML that binds to the same object. Writes go in through the write_ methods and
 * come out as change signals, while calls such as post_message are passed on to whichever handler
 * is installed. The list models are tested separately under Qt's own model checker. The last test
 * joins these parts by loading a small QML scene, so its models and handlers have to be in place
 * before the scene is created or called.
 */
#include "client/src/window/window_state.h"
#include "tests/client/qt_app.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <gtest/gtest.h>

using tarvi_client::app::WindowState;
namespace rooms = tarvi_client::rooms;

namespace {

TEST(WindowState, CallbacksWithoutHandlerDoNothingAndAnswerFalse) {
  WindowState state;
  EXPECT_FALSE(state.post_message("hello"));
  EXPECT_FALSE(state.is_link("https://example.org"));
  state.connect(true); // no handler: nothing happens
  for (const auto& [name, installed] : state.handlers.installed())
    EXPECT_FALSE(installed) << name;
  // An exact count, so adding or removing a callback means changing this number as well.
  EXPECT_EQ(state.handlers.installed().size(), 29u);

  int calls = 0;
  // The handlers add different amounts, so the total shows which of them ran: 10 means the second
  // alone, 11 would mean both and 1 only the first.
  state.handlers.is_link.install([&](const QString&) { return ++calls, true; });
  state.handlers.is_link.install([&](const QString& text) { return calls += 10, text.isEmpty(); });
  EXPECT_TRUE(state.is_link(""));
  EXPECT_EQ(calls, 10); // the second handler replaced the first
}

TEST(WindowState, PropertiesNotifyOnlyOnChange) {
  WindowState state;
  QSignalSpy spy(&state, &WindowState::logged_in_changed);
  // The state starts logged out. The first write changes it, the second repeats the same value and
  // stays quiet, and the third changes it back, giving two signals.
  state.write_logged_in(true);
  state.write_logged_in(true);
  state.write_logged_in(false);
  EXPECT_EQ(spy.count(), 2);

  QSignalSpy model_spy(&state, &WindowState::messages_changed);
  auto model = std::make_shared<rooms::MessageListModel>();
  state.write_messages(model);
  // The same shared pointer again counts as no change, so a view bound to it is not told to
  // reload.
  state.write_messages(model);
  EXPECT_EQ(model_spy.count(), 1);
  EXPECT_EQ(state.messages_model(), model.get());
}

TEST(WindowState, ScrollRequests) {
  WindowState state;
  QSignalSpy bottom(&state, &WindowState::scroll_to_bottom_requested);
  QSignalSpy row(&state, &WindowState::scroll_row_into_view_requested);
  // With sticking off, keep_messages_at_bottom sends no request. scroll_messages_to_bottom sends
  // the first one and turns sticking on again, so the next keep call sends the second.
  state.write_stick_to_bottom(false);
  state.keep_messages_at_bottom();
  EXPECT_EQ(bottom.count(), 0);
  state.scroll_messages_to_bottom();
  EXPECT_TRUE(state.stick_to_bottom());
  state.keep_messages_at_bottom();
  EXPECT_EQ(bottom.count(), 2);
  state.scroll_message_into_view(50);
  ASSERT_EQ(row.count(), 1);
  EXPECT_EQ(row.at(0).at(0).toInt(), 50);
}

TEST(RowListModel, PassesTheModelTesterThroughEveryChange) {
  rooms::MessageListModel model;
  // The tester listens to the model's signals and checks its answers after each change. Fatal mode
  // aborts the run at the first broken rule, so the edits below need no checks of their own.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.append({.author = "ada", .text = "one"});
  model.append({.author = "bob", .text = "three"});
  // The insert in the middle gives one, two, three. The later remove(2) takes the last of these,
  // and replace_all then swaps the remaining two rows for three new ones.
  model.insert(1, {.author = "cy", .text = "two"});
  model.set_row(0, {.author = "ada", .text = "one again"});
  model.remove(2);
  model.replace_all({{.author = "x"}, {.author = "y"}, {.author = "z"}});
  ASSERT_EQ(model.rowCount(), 3);
  const auto roles = model.roleNames();
  EXPECT_EQ(model.data(model.index(1), roles.key("author")).toString(), "y");
  // Row 7 is past the end, so index() gives an invalid index, and data() must answer that with an
  // empty QVariant.
  EXPECT_FALSE(model.data(model.index(7), roles.key("author")).isValid());
}

// The QML side sees the names it binds to: properties, models with their roles, nested
// member models and the callbacks as methods.
TEST(WindowState, QmlBindsToPropertiesModelsAndCallbacks) {
  tarvi_test::qt_app();
  WindowState state;
  auto members = std::make_shared<rooms::VoiceMemberListModel>();
  members->append({.initials = "A", .name = "ada", .peer = 7, .talking = true});
  auto voice = std::make_shared<rooms::VoiceChannelListModel>();
  voice->append({.name = "Chat", .members = members, .joined = true});
  state.write_voice_channels(voice);
  state.write_login_error("nope");

  bool signed_up = false;
  state.handlers.connect.install([&](bool sign_up) { signed_up = sign_up; });
  state.handlers.post_message.install([](const QString& text) { return text == "hi"; });

  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    Item {
      required property QtObject core
      property string error: core.login_error
      property int rooms: core.voice_channels.rowCount()
      Repeater { id: rooms_view; model: core.voice_channels
        Item { property var members: model.members; property string room: model.name } }
      Repeater { id: members_view; model: rooms_view.count > 0 ? rooms_view.itemAt(0).members : null
        Item { property int peer: model.peer; property bool talks: model.talking } }
      function act() { core.connect(true); return core.post_message("hi") }
      function member_peer() { return members_view.itemAt(0).peer }
    })",
                    QUrl("inline.qml"));
  // core is a required property, so it has to be supplied at creation or the component fails to
  // load. The root is declared after the state and the engine and is therefore destroyed first,
  // while its bindings still have something to point at.
  std::unique_ptr<QObject> root(
      component.createWithInitialProperties({{"core", QVariant::fromValue<QObject*>(&state)}}));
  ASSERT_TRUE(root) << component.errorString().toStdString();
  EXPECT_EQ(root->property("error").toString(), "nope");
  QVariant sent;
  QMetaObject::invokeMethod(root.get(), "act", Q_RETURN_ARG(QVariant, sent));
  EXPECT_TRUE(signed_up);
  EXPECT_TRUE(sent.toBool());
  QVariant peer;
  // The 7 comes through two levels: the outer repeater's delegate hands its members model to the
  // inner repeater, whose delegate reads peer from it.
  QMetaObject::invokeMethod(root.get(), "member_peer", Q_RETURN_ARG(QVariant, peer));
  EXPECT_EQ(peer.toInt(), 7);
}

} // namespace
