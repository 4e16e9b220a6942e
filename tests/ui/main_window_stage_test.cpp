// The stage: its pieces at the width thresholds, the stream's sound button and volume slider,
// the quality choices, full screen by key and double click with the bar hiding at rest, and
// the placement values that the core reads for the picture window.
#include "tests/ui/main_window_scene.h"

#include <QAccessibleValueInterface>
#include <cmath>
#include <limits>

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;
using Calls = std::vector<std::string>;

class MainWindowStage : public QmlTest {};

void watch(MainWindowScene& s, bool sound = true) {
  s.log_in();
  s.core.write_watched_name("bob");
  s.core.write_watched_has_sound(sound);
  s.core.write_stage_status("60 fps");
  s.core.write_watching(true);
  s.settle();
  s.log.take();
}

TEST_F(MainWindowStage, PiecesAppearPastTheirWidths) {
  struct Case {
    int stage_width;
    bool alert, status_line, slider;
  };
  // A narrow message area gives the stage all of it: the window is 248 wider.
  const Case cases[] = {{560, false, false, false},
                        {561, false, false, true},
                        {760, false, false, true},
                        {761, false, true, true},
                        {560, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage_width);
    MainWindowScene scene({c.stage_width + 248, 700});
    watch(scene);
    scene.core.write_stage_status_alert(c.alert);
    scene.settle();
    EXPECT_EQ(scene.find("stage")->width(), c.stage_width);
    EXPECT_EQ(scene.exists("stage_status_line"), c.status_line);
    EXPECT_EQ(scene.exists("stream_volume_slider"), c.slider);
    if (c.status_line)
      EXPECT_EQ(scene.find("stage_status_line")->property("color").value<QColor>(),
                QColor(c.alert ? "#ff7b7b" : "#7b8196"));
  }
}

TEST_F(MainWindowStage, SoundButtonSilencesAndRestoresTheVolume) {
  MainWindowScene scene;
  watch(scene);
  QQuickItem* button = scene.find("stream_sound_button");
  auto press_and_write_back = [&] {
    scene.log.volumes.clear();
    scene.click(button);
    EXPECT_EQ(scene.log.volumes.size(), 1u);
    if (scene.log.volumes.empty())
      return -1.0;
    scene.core.write_watch_volume(scene.log.volumes[0]);
    scene.settle();
    return scene.log.volumes[0];
  };
  // Before the button ever silenced it, a silent stream comes back at full volume.
  scene.core.write_watch_volume(0);
  scene.settle();
  EXPECT_EQ(press_and_write_back(), 1.0);
  scene.core.write_watch_volume(0.4);
  scene.settle();
  EXPECT_EQ(press_and_write_back(), 0.0);
  EXPECT_EQ(scene.find("stream_volume_slider")->property("value").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(press_and_write_back(), 0.4);
  EXPECT_DOUBLE_EQ(scene.find("stream_volume_slider")->property("value").toDouble(), 0.4);

  // A volume that is no number shows as silent and is never passed on.
  scene.core.write_watch_volume(std::numeric_limits<double>::quiet_NaN());
  scene.settle();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
            "Hear it again");
  EXPECT_EQ(scene.find("stream_volume_slider")->property("value").toDouble(), 0.0);
  EXPECT_DOUBLE_EQ(press_and_write_back(), 0.4);
  for (double v : scene.log.volumes)
    EXPECT_FALSE(std::isnan(v));
}

TEST_F(MainWindowStage, SliderStepsFinelyAndReportsOnlyTheUsersChanges) {
  MainWindowScene scene;
  watch(scene);
  scene.core.write_watch_volume(0.3);
  scene.settle();
  QQuickItem* slider = scene.find("stream_volume_slider");
  slider->forceActiveFocus();
  scene.settle();
  auto step = [&](int key) {
    scene.log.volumes.clear();
    scene.key(key);
    if (!scene.log.volumes.empty())
      scene.core.write_watch_volume(scene.log.volumes.back());
    scene.settle();
    return scene.log.volumes;
  };
  auto near = [](std::vector<double> got, double want) {
    return got.size() == 1 && std::abs(got[0] - want) < 1e-9;
  };
  EXPECT_TRUE(near(step(Qt::Key_Right), 0.31));
  EXPECT_TRUE(near(step(Qt::Key_Left), 0.30));
  EXPECT_TRUE(near(step(Qt::Key_End), 1.0));
  EXPECT_TRUE(step(Qt::Key_End).empty());
  EXPECT_TRUE(near(step(Qt::Key_Home), 0.0));

  // The core's own changes move the thumb and report nothing.
  scene.log.volumes.clear();
  scene.core.write_watch_volume(0.75);
  scene.settle();
  EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 0.75);
  EXPECT_TRUE(scene.log.volumes.empty());

  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(slider);
  ASSERT_TRUE(node && node->valueInterface());
  EXPECT_EQ(node->text(QAccessible::Name), "How loud it is");
  EXPECT_DOUBLE_EQ(node->valueInterface()->minimumStepSize().toDouble(), 0.01);
  // Assistive technology setting a value that is no number changes nothing.
  node->valueInterface()->setCurrentValue(std::numeric_limits<double>::quiet_NaN());
  scene.settle();
  for (double v : scene.log.volumes)
    EXPECT_FALSE(std::isnan(v));
  node->valueInterface()->setCurrentValue(0.25);
  scene.settle();
  ASSERT_FALSE(scene.log.volumes.empty());
  EXPECT_DOUBLE_EQ(scene.log.volumes.back(), 0.25);
}

TEST_F(MainWindowStage, QualityChoicesReportPicksAndShowTheCoresChoice) {
  MainWindowScene scene;
  watch(scene);
  scene.click(scene.find("quality_button"));
  QQuickItem* sizes = scene.find("watch_size_choices");
  QQuickItem* rates = scene.find("watch_fps_choices");
  EXPECT_EQ(scene.rect(sizes).y(), 56);
  auto option = [](QQuickItem* row, int i) {
    std::vector<QQuickItem*> options;
    for (QQuickItem* child : row->childItems())
      if (child->property("is_selected").isValid())
        options.push_back(child);
    return options.at(static_cast<std::size_t>(i));
  };
  scene.click(option(sizes, 2));
  scene.click(option(rates, 1));
  EXPECT_EQ(scene.log.take(), (Calls{"choose_watch_size(2)", "choose_watch_fps(1)"}));
  EXPECT_TRUE(option(sizes, 0)->property("is_selected").toBool());
  scene.core.write_watch_size_choice(2);
  scene.settle();
  EXPECT_TRUE(option(sizes, 2)->property("is_selected").toBool());
  // The picture area moves down under the strip.
  EXPECT_EQ(scene.core.stage_picture_top(), 100);
}

TEST_F(MainWindowStage, FullScreenByKeyAndDoubleClickAndTheBarHidesAtRest) {
  MainWindowScene scene;
  watch(scene);
  QQuickItem* stage = scene.find("stage");
  QQuickItem* area = scene.find("stage_area");
  QTest::mouseDClick(scene.window(), Qt::LeftButton, {}, scene.centre(area));
  scene.settle();
  EXPECT_EQ(scene.log.take(), Calls{"toggle_full_screen"});

  scene.find("stage_focus")->forceActiveFocus();
  scene.key(Qt::Key_Escape);
  EXPECT_TRUE(scene.log.take().empty());

  scene.core.write_full_screen(true);
  scene.settle();
  EXPECT_TRUE(scene.find("stage_focus")->hasActiveFocus());
  EXPECT_EQ(scene.rect(stage), QRectF(0, 0, 1180, 760));
  EXPECT_FALSE(scene.exists("chat_toggle"));
  EXPECT_EQ(scene.core.stage_picture_top(), 0);
  EXPECT_EQ(scene.core.stage_overlay_height(), 56);
  scene.key(Qt::Key_Escape);
  EXPECT_EQ(scene.log.take(), Calls{"toggle_full_screen"});

  // With the pointer resting over the picture, the bar goes 2.5 s after the last movement.
  QTest::mouseMove(scene.window(), QPoint(600, 500));
  scene.settle(2700);
  EXPECT_FALSE(stage->property("controls_visible").toBool());
  EXPECT_EQ(scene.core.stage_overlay_height(), 0);
  QTest::mouseMove(scene.window(), QPoint(610, 500));
  scene.settle();
  EXPECT_TRUE(stage->property("controls_visible").toBool());
}

TEST_F(MainWindowStage, EveryPlacementChangeReachesTheCoreOnce) {
  MainWindowScene scene;
  watch(scene);
  auto moved = [&] {
    int n = 0;
    for (auto& c : scene.log.take(true))
      n += c == "stage_moved";
    return n;
  };
  moved();
  scene.resize(1100, 760);
  EXPECT_EQ(moved(), 1);
  EXPECT_EQ(scene.core.stage_width(), 1100 - 248 - 340);
  // Several values at once (x, width, height, overlay) are still one call.
  scene.core.write_full_screen(true);
  scene.settle();
  EXPECT_EQ(moved(), 1);
  EXPECT_EQ(scene.core.stage_x(), 0);
  scene.core.write_full_screen(false);
  scene.settle();
  moved();
  // Opening the quality strip moves the top by 44 and shrinks the height by 44, a change a
  // weighted sum of the values could miss for other weights; each value is watched.
  scene.click(scene.find("quality_button"));
  EXPECT_EQ(moved(), 1);
  EXPECT_EQ(scene.core.stage_picture_top(), 100);
  EXPECT_EQ(scene.core.stage_picture_height(), 760 - 100);
  scene.click(scene.find("chat_toggle"));
  EXPECT_EQ(moved(), 1);
  EXPECT_EQ(scene.core.stage_width(), 1100 - 248);
}

} // namespace
