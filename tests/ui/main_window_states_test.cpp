// The main window as a whole: its title and size limits, and which pieces exist in each state
// of the application.
#include "tests/ui/main_window_scene.h"

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;

class MainWindowStates : public QmlTest {};

TEST_F(MainWindowStates, TitleFollowsTheLogInAndKeepsTheSizeLimits) {
  MainWindowScene scene;
  ASSERT_TRUE(scene.window());
  EXPECT_EQ(scene.window()->title(), "tarvi");
  EXPECT_EQ(scene.window()->minimumSize(), QSize(640, 620));
  scene.log_in();
  EXPECT_EQ(scene.window()->title(), QString::fromUtf8("tarvi \u00b7 chat.example.org"));
  scene.core.write_logged_in(false);
  scene.settle();
  // The core keeps the last address, but the title drops it at once.
  EXPECT_EQ(scene.window()->title(), "tarvi");
  EXPECT_EQ(scene.window()->size(), QSize(1180, 760));
}

} // namespace
