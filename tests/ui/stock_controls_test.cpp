// The toolkit's stock controls on the real main window, in the Basic style and dressed in the
// window's dark palette: the sound settings' device boxes over a voice bar with a problem line,
// and the stage's round-thumbed volume slider. Pictures of both are kept for a person to see.
#include "tests/ui/dialog_scene.h"

#include <QQuickStyle>

namespace {

using namespace tarvi_test;

class StockControls : public QmlTest {};

bool near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of a window region (in window coordinates) are reddish, as the problem
// line's #ff7b7b is.
int red_pixels(const QImage& image, QRect region) {
  int count = 0;
  for (int y = region.top(); y <= region.bottom(); ++y)
    for (int x = region.left(); x <= region.right(); ++x) {
      QColor c = image.pixelColor(x, y);
      if (c.red() > 120 && c.red() > c.green() + 40 && c.red() > c.blue() + 40)
        ++count;
    }
  return count;
}

QVariantMap choices(QStringList names, int current) {
  return {{"names", names}, {"current", current}};
}

TEST_F(StockControls, TheStyleIsBasic) {
  MainWindowScene scene;
  EXPECT_EQ(QQuickStyle::name(), "Basic");
}

TEST_F(StockControls, SoundSettingsOverAVoiceBarWithAProblemLine) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(true);
  scene.core.write_sound_problem(
      "The microphone can't be used: it was unplugged, so the others can't hear you.");
  scene.core.write_microphones(choices({"The system's choice", "Desk microphone"}, 1));
  scene.core.write_speakers(choices({"The system's choice"}, 0));
  scene.core.write_sound_settings_open(true);
  scene.settle(30);
  QQuickItem* card = scene.find("sound_card");
  QQuickItem* panel = scene.find("user_panel");
  ASSERT_TRUE(card && panel);
  const QRectF c = scene.rect(card);
  const QRectF p = scene.rect(panel);
  EXPECT_EQ(c.bottom(), 760 - 60);

  scene.settle(200);
  const QImage image = scene.window()->grabWindow();
  // Nothing of the voice bar peeks out between the card and the user panel, or beside the
  // card; the strip shows the channel column's own colour under the card's shadow.
  EXPECT_EQ(red_pixels(image, QRect(0, int(c.top()), 248, int(p.top() - c.top()))), 0);
  for (int x : {2, 120, 240})
    EXPECT_TRUE(near(image.pixelColor(x, int(c.bottom()) + 4), QColor("#1b1d25"), 12))
        << x << ": " << image.pixelColor(x, int(c.bottom()) + 4).name().toStdString();

  // The device boxes are the window's dark rounded inset boxes, their text 12 px in.
  for (const char* group : {"microphone_group", "speakers_group"}) {
    SCOPED_TRACE(group);
    QQuickItem* box = child(child(card, group), "choice");
    ASSERT_TRUE(box);
    const QRectF b = scene.rect(box);
    EXPECT_EQ(b.height(), 32);
    EXPECT_TRUE(
        near(image.pixelColor(QPointF(b.x() + 6, b.center().y()).toPoint()), QColor("#15161c")));
    // A rounded corner: its very corner pixel is the card's colour, not the box's edge.
    EXPECT_TRUE(near(image.pixelColor(b.topLeft().toPoint()), QColor("#1b1d25")));
    QQuickItem* text = child(box, "choice_text");
    ASSERT_TRUE(text);
    EXPECT_GE(text->x(), 12);
    EXPECT_EQ(colour_of(text), QColor("#e7e9f0"));
  }
  scene.save("sound_settings_over_voice_bar");

  // Opened, the list is a dark card of its own under the box, the current entry marked.
  QQuickItem* box = child(child(card, "microphone_group"), "choice");
  scene.click(box);
  scene.settle(300);
  ASSERT_TRUE(box->property("popup").value<QObject*>()->property("visible").toBool());
  const QImage open = scene.window()->grabWindow();
  const QRectF b = scene.rect(box);
  EXPECT_TRUE(
      near(open.pixelColor(QPointF(b.x() + 2, b.bottom() + 14).toPoint()), QColor("#1b1d25")));
  scene.save("sound_settings_choice_open");
}

TEST_F(StockControls, TheVolumeSliderHasARoundThumb) {
  MainWindowScene scene;
  scene.log_in();
  scene.add_voice_rooms(true);
  scene.core.write_watched_name("bob");
  scene.core.write_watched_has_sound(true);
  scene.core.write_watch_volume(0.5);
  scene.core.write_watching(true);
  scene.settle(30);
  QQuickItem* slider = scene.find("stream_volume_slider");
  ASSERT_TRUE(slider);
  QQuickItem* thumb = child(slider, "thumb");
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width(), 20);
  EXPECT_EQ(thumb->height(), 20);
  // Its left edge at value × (width − 20).
  EXPECT_DOUBLE_EQ(thumb->x(), 0.5 * (90 - 20));

  scene.settle(200);
  const QImage image = scene.window()->grabWindow();
  const QRectF t = scene.rect(thumb);
  // The accent dot in the middle, the bar behind in the square's corners: it is round.
  EXPECT_TRUE(near(image.pixelColor(t.center().toPoint()), QColor("#7c8cff")));
  const QColor behind = image.pixelColor(QPointF(t.left() - 30, t.center().y()).toPoint());
  for (QPointF corner : {t.topLeft() + QPointF(1, 1), t.bottomRight() - QPointF(2, 2)})
    EXPECT_TRUE(near(image.pixelColor(corner.toPoint()), behind, 8))
        << image.pixelColor(corner.toPoint()).name().toStdString() << " vs "
        << behind.name().toStdString();
  // The track is filled in the accent left of the thumb, the rail is not right of it.
  const int rail_y = int(t.center().y());
  EXPECT_TRUE(near(image.pixelColor(int(t.left()) - 6, rail_y), QColor("#7c8cff")));
  EXPECT_FALSE(near(image.pixelColor(int(t.right()) + 6, rail_y), QColor("#7c8cff"), 30));

  QDir dir(QStringLiteral(TARVI_BUILD_DIR "/artifacts/screenshots"));
  dir.mkpath(".");
  // The stage's control bar around the slider, enlarged so the thumb can be seen.
  const QRect bar = scene.rect(slider).toAlignedRect().adjusted(-50, -18, 20, 18);
  EXPECT_TRUE(image.copy(bar).scaled(bar.size() * 3).save(dir.filePath("volume_slider.png")));
  scene.save("volume_slider_window");
}

} // namespace
