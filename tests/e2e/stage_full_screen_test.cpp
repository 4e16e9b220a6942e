// The main window's full screen as the stage asks for it: a window manager (openbox, as the
// desktop's would) grants the window's full-screen state and takes it back, and the picture
// window is made as a child of the X11 window.
#include "client/src/stage/window_stage_host.h"
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

bool wait_for(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return done();
}

} // namespace

TEST(StageFullScreen, TheWindowManagerGrantsItAndLeavingGivesTheWindowBack) {
  auto x = tarvi_test::XDisplay::start(1024, 768);
  ASSERT_TRUE(x);
  auto wm = tarvi_test::ChildProcess::start("openbox", {"--sm-disable"}, {.env = x->env()});
  ASSERT_TRUE(wm);
  QThread::msleep(500); // until it manages the screen
  ASSERT_TRUE(wm->running()) << "openbox ended with status " << wm->wait({}).value_or(0);

  setenv("DISPLAY", x->name().toUtf8().constData(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  {
    QGuiApplication app(argc, argv);
    QWindow window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(wait_for([&] { return window.isExposed(); }));
    auto host = tarvi_client::stage::make_window_stage_host(&window);

    auto picture = host->make_picture_window();
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_NE(*picture, 0u);

    host->set_full_screen(true);
    EXPECT_TRUE(wait_for([&] { return window.width() == 1024 && window.height() == 768; }))
        << window.width() << " x " << window.height();
    host->set_full_screen(false);
    EXPECT_TRUE(wait_for([&] { return window.width() == 640 && window.height() == 480; }))
        << window.width() << " x " << window.height();
  }
}
