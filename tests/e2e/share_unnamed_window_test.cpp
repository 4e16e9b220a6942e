// A window that names no program (no _NET_WM_PID, as ImageMagick's display and many X programs
// leave theirs), listed from a private X server and shared through the real main window and
// core: the share goes under the window's own name, the voice bar holds the sharing controls,
// and "Stop sharing" ends it.
#include "client/src/app/event_applier.h"
#include "client/src/app/window_wiring.h"
#include "client/src/core/queue.h"
#include "tests/support/plain_window.h"
#include "tests/support/x_display.h"
#include "tests/ui/dialog_scene.h"

#include <gtest/gtest.h>

namespace tarvi_test {
namespace {

namespace app = tarvi_client::app;
namespace wire = tarvi_common::wire;

TEST(ShareUnnamedWindow, GoesUnderTheWindowsNameAndCanBeStopped) {
  auto display = XDisplay::start(1024, 768);
  if (!display)
    GTEST_SKIP() << "no Xvfb";
  display->use();
  PlainWindow plain(display->name().toStdString(), "Plain window", 400, 300);
  ASSERT_TRUE(plain.ok());

  MainWindowScene scene;
  auto [sender, receiver] = app::make_queue<app::Command>();
  auto cell = app::wire_window(
      scene.core, std::move(sender),
      app::StartSettings{{},
                         std::nullopt,
                         "/nowhere/client.toml",
                         [](const std::filesystem::path&, const app::Settings&) -> tarvi::Result<> {
                           return {};
                         }});
  auto commands = [&receiver] {
    std::vector<app::Command> out;
    for (;;) {
      auto polled = receiver.try_receive();
      auto* command = std::get_if<0>(&polled);
      if (!command)
        return out;
      out.push_back(std::move(*command));
    }
  };
  // ada logs in and is in the voice room "Lounge".
  scene.core.write_server_address("host");
  scene.core.write_user_name("ada");
  scene.core.connect(false);
  wire::Member ada{.peer = 1, .account = {10, "ada"}, .room = 2};
  app::apply_net_event(*cell->borrow(), app::Event::Server{wire::ServerMessage::Welcome{
                                            {10, "ada"},
                                            1,
                                            {{1, "general", wire::RoomKind::Text},
                                             {2, "Lounge", wire::RoomKind::Voice}},
                                            {}}});
  app::apply_net_event(*cell->borrow(), app::Event::Server{wire::ServerMessage::MemberUpdate{ada}});
  scene.settle(30);
  ASSERT_TRUE(scene.core.logged_in());
  ASSERT_TRUE(scene.exists("share_screen_button"));
  commands();

  scene.click(scene.find("share_screen_button"));
  ASSERT_TRUE(scene.core.share_dialog_open());
  int row = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (row < 0 && std::chrono::steady_clock::now() < end) {
    scene.settle(50);
    const auto rows = scene.core.share_sources()->rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].name == "Plain window")
        row = int(i);
  }
  ASSERT_GE(row, 0) << "the window is not listed";
  EXPECT_EQ(scene.core.share_sources()->row(size_t(row)).detail, "");
  QQuickItem* dialog = scene.find("share_dialog");
  scene.click(child(dialog, ("source_tile_" + std::to_string(row)).c_str()));
  scene.click(child(dialog, "share_button"));

  auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  auto* share = std::get_if<app::Command::Share>(&sent[0].value);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->source.handle, plain.id());
  EXPECT_EQ(share->title, "Plain window");
  EXPECT_FALSE(scene.core.share_dialog_open());
  EXPECT_EQ(text_of(scene.find("source_line")), "You share Plain window");

  // The server shows the share in ada's record; then the user stops it.
  ada.share = wire::ShareInfo{"Plain window", false};
  app::apply_net_event(*cell->borrow(), app::Event::Server{wire::ServerMessage::MemberUpdate{ada}});
  scene.settle(30);
  ASSERT_TRUE(scene.exists("stop_sharing_button"));
  scene.click(scene.find("stop_sharing_button"));
  sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<app::Command::StopSharing>(sent[0].value));
  EXPECT_FALSE(scene.exists("source_line"));
  EXPECT_TRUE(scene.exists("share_screen_button"));
}

} // namespace
} // namespace tarvi_test
