// A real watch seen in the real main window: the program's own window, App and QML run here on
// a private X server under a window manager (openbox), with the real network task; ada is a
// second client through the real test server, sharing a helper program's moving window. bob's
// statistics line is read from the QML; his full screen comes from the stage's button and is
// judged by the window manager's answer and the screen itself; Escape goes through the X
// server as a key press; ada stopping ends the watch and full screen with it.
#include "client/src/app/main_window.h"
#include "client/src/app/network_thread.h"
#include "client/src/app/window_setup.h"
#include "client/src/net/network_task.h"
#include "tests/client/session_harness.h"
#include "tests/support/x_display.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

namespace app = tarvi_client::app;
using namespace tarvi_client::net::testing;
using tarvi_test::XDisplay;

// Each wait may take this long: the machine may run many tests at once.
constexpr int PATIENCE_MS = 30000;

QQuickItem* find_item(QQuickItem* item, const char* name) {
  if (!item)
    return nullptr;
  if (item->objectName() == name)
    return item;
  for (auto* child : item->childItems())
    if (auto* found = find_item(child, name))
      return found;
  return nullptr;
}

// The member row of `name` in the first voice room, if it is there.
std::optional<tarvi_client::rooms::VoiceMemberItem> member(app::WindowState& core,
                                                           const QString& name) {
  if (core.voice_channels()->count() == 0)
    return std::nullopt;
  const auto& members = *core.voice_channels()->row(0).members;
  for (std::size_t i = 0; i < members.count(); ++i)
    if (members.row(i).name == name)
      return members.row(i);
  return std::nullopt;
}

// The lit pixels of the screen: the picture on the stage's black, in full screen.
QRect lit_box(const QImage& screen) {
  QRect box;
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) {
      const QRgb c = screen.pixel(x, y);
      if (qRed(c) + qGreen(c) + qBlue(c) > 60)
        box |= QRect(x, y, 1, 1);
    }
  return box;
}

class WatchInTheMainWindow : public ::testing::Test {
protected:
  void SetUp() override {
    x = XDisplay::start(1280, 800);
    ASSERT_TRUE(x) << "no Xvfb";
    wm = tarvi_test::ChildProcess::start("openbox", {"--sm-disable"}, {.env = x->env()});
    ASSERT_TRUE(wm) << "no openbox";
    // A window mapped before the window manager runs is never managed, nor made full screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_manager_runs(); }, PATIENCE_MS))
        << "openbox does not manage the screen";
    x->use();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt's own choice of rendering, as a user gets it: OpenGL through GLX.
    for (const char* chooser : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION",
                                "QT_OPENGL", "LIBGL_ALWAYS_SOFTWARE"})
      unsetenv(chooser);
  }

  bool window_manager_runs() {
    auto xprop = tarvi_test::ChildProcess::start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"},
                                                 {.env = x->env(), .output = true});
    return xprop &&
           xprop->read_line(std::chrono::seconds(5)).find("window id") != std::string::npos;
  }

  void save(const QString& name) {
    QDir dir(QStringLiteral(TARVI_BUILD_DIR "/artifacts/screenshots"));
    dir.mkpath(".");
    EXPECT_TRUE(x->grab().save(dir.filePath(name + ".png")));
  }

  std::unique_ptr<XDisplay> x;
  std::unique_ptr<tarvi_test::ChildProcess> wm;
};

TEST_F(WatchInTheMainWindow, StatisticsLineFullScreenAndEscapeOnARealWatch) {
  // A moving picture: a sharer sends its timing datagrams only for pictures it captured anew.
  auto helper =
      tarvi_test::TestWindows::start(*x, {"title=Shared,w=320,h=240,x=900,y=500,counter,rate=30"});
  ASSERT_TRUE(helper);
  TestServer server;
  QTemporaryDir settings;

  // bob: the program's own window, wired as its start-up wires it.
  auto window = app::create_main_window();
  ASSERT_TRUE(window) << window.error().text();
  auto network = app::start_network(tarvi_client::net::run_network_task);
  ASSERT_TRUE(network) << network.error().text();
  auto events = network->take_events();
  ASSERT_TRUE(events);
  app::load_settings_and_wire_window(**window, network->commands, std::move(*events),
                                     std::filesystem::path(settings.path().toStdString()) /
                                         "tarvi" / "client.toml");
  QQuickWindow& bob_window = (*window)->window();
  bob_window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bob_window));
  EXPECT_EQ(bob_window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
  const QSize normal_size = bob_window.size();
  app::WindowState& bob = (*window)->state();
  auto wait_for = [](const std::function<bool()>& done) {
    return QTest::qWaitFor(done, PATIENCE_MS);
  };

  bob.write_server_address(QString::fromStdString("https://" + server.address() + "/"));
  bob.write_user_name("bob");
  bob.write_password("long enough");
  bob.write_sign_up_password("letmein");
  bob.connect(true);
  ASSERT_TRUE(wait_for([&] { return !bob.pending_fingerprint().isEmpty(); }))
      << bob.login_error().toStdString();
  bob.trust_server();
  ASSERT_TRUE(wait_for([&] { return bob.logged_in(); })) << bob.login_error().toStdString();
  ASSERT_TRUE(wait_for([&] { return bob.voice_channels()->count() == 1; }));
  bob.join_voice(0);

  // ada joins the voice room and shares the helper's window; bob sees her "LIVE" and clicks her.
  TestClient ada;
  auto welcome = ada.log_in(server, sign_up("ada"));
  ASSERT_TRUE(welcome);
  ada.send(app::Command::Send{ClientMessage::JoinVoice{2, false, false}});
  ada.send(
      app::Command::Share{{tarvi_screen::capture::CaptureSource::Kind::Window, helper->ids().at(0)},
                          "Shared",
                          30,
                          4'000'000,
                          false});
  ASSERT_TRUE(wait_for([&] {
    auto row = member(bob, "ada");
    return row && row->sharing;
  })) << "bob does not see ada sharing";
  bob.watch_member(welcome->my_peer);
  ASSERT_TRUE(wait_for([&] { return bob.watching(); }));

  // The statistics line: the picture's size, pictures a second and rate, and the delay once
  // the sharer's timing datagrams came through.
  const QRegularExpression figures(QString::fromUtf8(
      "^320\u00d7240 \u00b7 ([0-9]+) fps \u00b7 [0-9]+\\.[0-9] Mbps( \u00b7 ([0-9]+) ms)?"));
  QString line;
  ASSERT_TRUE(wait_for([&] {
    line = bob.stage_status();
    const auto match = figures.match(line);
    return match.hasMatch() && match.captured(1).toInt() > 0;
  })) << "the statistics line: "
      << line.toStdString();
  const bool with_delay = wait_for([&] {
    line = bob.stage_status();
    const auto match = figures.match(line);
    return match.hasMatch() && !match.captured(3).isEmpty();
  });
  RecordProperty("statistics", line.toStdString());
  EXPECT_TRUE(with_delay) << "no delay in the statistics line: " << line.toStdString();

  // Full screen from the stage's button: the window manager gives the window the whole screen,
  // the picture grows to its height, and the stage's bar shows the same line.
  QQuickItem* button = find_item(bob_window.contentItem(), "full_screen_button");
  ASSERT_TRUE(button);
  QTest::mouseClick(&bob_window, Qt::LeftButton, {},
                    button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
  EXPECT_TRUE(wait_for([&] { return bob.full_screen(); }));
  EXPECT_TRUE(wait_for([&] { return bob_window.size() == QSize(1280, 800); }))
      << bob_window.width() << " x " << bob_window.height();
  QRect picture;
  EXPECT_TRUE(wait_for([&] {
    picture = lit_box(x->grab().copy(0, 60, 1280, 740));
    return picture.height() == 740 && std::abs(picture.width() - 1067) <= 2;
  })) << "the picture covers "
      << picture.x() << ", " << picture.y() << ", " << picture.width() << " x " << picture.height();
  QQuickItem* status_line = find_item(bob_window.contentItem(), "stage_status_line");
  ASSERT_TRUE(status_line) << "no statistics line in the stage's bar";
  EXPECT_EQ(status_line->property("text").toString(), bob.stage_status());

  save("watch_stage_full_screen");

  // Escape, pressed on the X server, leaves full screen and gives the window back.
  bob_window.requestActivate();
  EXPECT_TRUE(wait_for([&] { return bob_window.isActive(); }));
  EXPECT_TRUE(x->key("Escape"));
  EXPECT_TRUE(wait_for([&] { return !bob.full_screen(); }));
  EXPECT_TRUE(wait_for([&] { return bob_window.size() == normal_size; }))
      << bob_window.width() << " x " << bob_window.height();
  save("watch_stage_left_full_screen");

  // ada stopping while bob watches in full screen ends the watch and the full screen: the
  // stage closes, the chat takes the area again and the window gets its size back.
  QTest::mouseClick(&bob_window, Qt::LeftButton, {},
                    button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
  EXPECT_TRUE(wait_for([&] { return bob_window.size() == QSize(1280, 800); }));
  ada.send(app::Command::StopSharing{});
  EXPECT_TRUE(wait_for([&] { return !bob.watching(); }));
  EXPECT_FALSE(bob.full_screen());
  EXPECT_TRUE(wait_for([&] { return bob_window.size() == normal_size; }))
      << bob_window.width() << " x " << bob_window.height();
  network->shut_down();
}

} // namespace

// The program's Qt application object lives until the process ends, and the program ends
// without static destructors (its network thread may still run): so does this test.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
