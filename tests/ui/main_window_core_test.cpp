// The main window on the real application core: the core's own handlers behind the window's
// callbacks, its event applier in front of it, and a command queue that the test reads in
// place of the network side.
#include "client/src/app/event_applier.h"
#include "client/src/app/window_wiring.h"
#include "tests/ui/main_window_scene.h"

#include <optional>

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;
namespace app = tarvi_client::app;
namespace wire = tarvi_common::wire;

// Joins a scene to the real handlers. Clicks and keys end up as commands that sent() reads, and
// server() plays the other side by applying messages to the core. The scene is declared first, so
// it is destroyed after the cell and the receiver.
class MainWindowOnTheCore : public QmlTest {
protected:
  MainWindowOnTheCore() {
    auto [sender, receiver] = app::make_queue<app::Command>();
    commands_.emplace(std::move(receiver));
    // The settings are empty, the path is a dummy, and the callback returns a default result
    // without touching the disk, so a run leaves no files behind.
    app::StartSettings start{
        {},
        std::nullopt,
        "/nowhere/client.toml",
        [](const std::filesystem::path&, const app::Settings&) { return tarvi::Result<>{}; }};
    cell_ = app::wire_window(scene.core, std::move(sender), std::move(start));
  }

  void server(wire::ServerMessage message) {
    // The result of borrow() is a temporary that ends with this statement, before settle() lets
    // the window react.
    app::apply_net_event(*cell_->borrow(), app::Event::Server{std::move(message)});
    scene.settle();
  }

  // The client messages queued since the last call.
  std::vector<wire::ClientMessage> sent() {
    std::vector<wire::ClientMessage> out;
    for (;;) {
      auto polled = commands_->try_receive();
      // Alternative 0 holds a command; anything else means there is nothing more to read and ends
      // the loop. Commands other than Send are taken off the queue too, but left out of the
      // result.
      auto* command = std::get_if<0>(&polled);
      if (!command)
        return out;
      if (auto* send = std::get_if<app::Command::Send>(&command->value))
        out.push_back(send->message);
    }
  }

  MainWindowScene scene;

private:
  std::optional<app::CommandReceiver> commands_;
  std::shared_ptr<app::AppCell> cell_;
};

TEST_F(MainWindowOnTheCore, LogInChatAndMuteThroughTheWindow) {
  scene.core.write_server_address("host");
  scene.core.write_user_name("ada");
  scene.core.write_password("secret");
  scene.core.connect(false);
  const wire::Room general{1, "general", wire::RoomKind::Text};
  const wire::Room random{2, "random", wire::RoomKind::Text};
  const wire::Room lounge{3, "Lounge", wire::RoomKind::Voice};
  // Room 0 means that ada is in no room, which is why the voice bar is absent after the welcome.
  wire::Member ada{.peer = 1, .account = {10, "ada"}, .room = 0};
  server(wire::ServerMessage::Welcome{{10, "ada"}, 1, {general, random, lounge}, {ada}});
  EXPECT_FALSE(scene.exists("voice_bar"));
  // Throws away whatever logging in has queued, so the next check sees only the join.
  sent();
  // The voice room's header joins it; the server's member update puts the user there.
  QQuickItem* header = nullptr;
  for (QQuickItem* item : tarvi_test::descendants(scene.find("channel_list_view")))
    if (item->objectName() == "header")
      header = item;
  ASSERT_TRUE(header);
  scene.click(header);
  EXPECT_EQ(sent(),
            (std::vector<wire::ClientMessage>{wire::ClientMessage::JoinVoice{3, false, false}}));
  // The click only asks to join. The voice bar is expected once the server's update places ada in
  // room 3.
  ada.room = 3;
  server(wire::ServerMessage::MemberUpdate{ada});

  EXPECT_EQ(scene.window()->title(), QString::fromUtf8("tarvi \u00b7 host"));
  EXPECT_EQ(scene.find("room_name")->property("text").toString(), "general");
  EXPECT_TRUE(scene.exists("voice_bar"));
  EXPECT_TRUE(scene.find("message_input")->hasActiveFocus());

  scene.type("hello");
  scene.key(Qt::Key_Return);
  // Messages carry the room's id, here 1 for general, whereas selected_channel() below counts rows
  // from zero: random has id 2 but is row 1.
  EXPECT_EQ(sent(), (std::vector<wire::ClientMessage>{wire::ClientMessage::Post{1, "hello"}}));
  // The box empties as soon as the core has queued the text, before the server's Posted arrives.
  EXPECT_EQ(scene.core.composer_text(), "");
  server(wire::ServerMessage::Posted{{5, 1, {10, "ada"}, 1'700'000'000'000, "hello **all**"}});
  EXPECT_FALSE(scene.exists("message_placeholder"));

  QQuickItem* mute = scene.find("mute_button");
  scene.click(mute);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(mute)->text(QAccessible::Name), "Unmute");
  EXPECT_EQ(sent(),
            (std::vector<wire::ClientMessage>{wire::ClientMessage::VoiceState{true, false}}));

  scene.click(scene.find("leave_voice_button"));
  EXPECT_EQ(sent(), std::vector<wire::ClientMessage>{wire::ClientMessage::LeaveVoice{}});
  // Leaving works like joining: the request goes out first, and the update back to room 0 removes
  // the bar.
  ada.room = 0;
  server(wire::ServerMessage::MemberUpdate{ada});
  EXPECT_FALSE(scene.exists("voice_bar"));

  scene.click(scene.find("channel_list")->childItems().at(1));
  EXPECT_EQ(scene.core.selected_channel(), 1);
  EXPECT_EQ(scene.find("room_name")->property("text").toString(), "random");

  scene.click(scene.find("log_out_button"));
  // Logging out must also take the host off the title.
  EXPECT_EQ(scene.window()->title(), "tarvi");
  EXPECT_FALSE(scene.find("server_page")->parentItem()->isVisible());
}

} // namespace
