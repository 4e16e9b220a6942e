// The share dialog in the real main window lists what a private X server shows (its screen and
// two windows of a helper program) and the core ends up holding a small picture of each.
#include "client/src/app/window_wiring.h"
#include "client/src/core/queue.h"
#include "tests/support/x_display.h"
#include "tests/ui/main_window_scene.h"

#include <gtest/gtest.h>

namespace tarvi_test {
namespace {

namespace app = tarvi_client::app;

TEST(ShareDialogSources, ListsTheScreenAndBothWindowsWithTheirPictures) {
  auto display = XDisplay::start(1024, 768);
  if (!display)
    GTEST_SKIP() << "no Xvfb";
  display->use();
  auto helpers = TestWindows::start(
      *display, {"title=Notes,x=40,y=40,w=640,h=360", "title=Sketch,x=300,y=300,w=300,h=200"});
  ASSERT_TRUE(helpers);

  MainWindowScene scene;
  // Nothing reads the commands, as no network task runs here; the binding keeps the receiving end
  // alive for the length of the test.
  auto [sender, receiver] = app::make_queue<app::Command>();
  auto cell = app::wire_window(
      scene.core, std::move(sender),
      app::StartSettings{{},
                         std::nullopt,
                         "/nowhere/client.toml",
                         [](const std::filesystem::path&, const app::Settings&) -> tarvi::Result<> {
                           // Reports success without writing, so the made-up settings path is
                           // never touched by a save.
                           return {};
                         }});
  scene.log_in();
  scene.core.refresh_share_sources();
  EXPECT_TRUE(scene.core.share_dialog_open());

  // Counts the rows that already have a picture. A row can be listed before its picture is there,
  // so the wait below checks both numbers.
  auto pictures = [&] {
    auto rows = scene.core.share_sources()->rows();
    return std::count_if(rows.begin(), rows.end(),
                         [](const auto& r) { return r.picture.isValid(); });
  };
  // Running out of time is not a failure in itself: the loop just ends, and the checks after it
  // tell what is missing.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((scene.core.share_sources()->count() < 3 || pictures() < 3) &&
         std::chrono::steady_clock::now() < end)
    scene.settle(50);

  std::vector<std::string> names;
  for (const auto& entry : cell->borrow()->sources)
    names.push_back(entry.name);
  // The order is part of the check: the screen comes first, then Sketch before Notes, although
  // Notes is given first to the helper program.
  EXPECT_EQ(names, (std::vector<std::string>{"Whole screen", "Sketch", "Notes"}));
  EXPECT_FALSE(scene.core.looking_for_sources());
  // Has to stop the test when it fails, because the rows are read by index from here on.
  ASSERT_EQ(scene.core.share_sources()->count(), 3u);
  EXPECT_EQ(scene.core.share_sources()->row(0).detail, "1024 × 768");
  EXPECT_EQ(scene.core.share_sources()->row(2).detail, "Tarvi-test-windows");
  // Sources higher than 270 are scaled down to that height with their proportions kept: 1024 × 768
  // gives 360 × 270 and 640 × 360 gives 480 × 270. Sketch is smaller, so it keeps its 300 × 200
  // and is not enlarged.
  const QSize sizes[] = {{360, 270}, {300, 200}, {480, 270}};
  for (size_t i = 0; i < 3; ++i) {
    const QVariant picture = scene.core.share_sources()->row(i).picture;
    ASSERT_TRUE(picture.isValid()) << "row " << i;
    EXPECT_EQ(picture.value<QImage>().size(), sizes[i]) << "row " << i;
  }
  scene.save("share-dialog-sources");
}

} // namespace
} // namespace tarvi_test
