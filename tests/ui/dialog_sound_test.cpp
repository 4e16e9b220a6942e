// The sound settings card on the real main window: where it stands and how wide it is, the
// device choices from the core's records, the noise check box and the close button.
#include "tests/ui/dialog_scene.h"

namespace {

using namespace tarvi_test;

class SoundSettings : public QmlTest {};

QVariantMap choices(QStringList names, int current) {
  return {{"names", names}, {"current", current}};
}

struct Opened {
  explicit Opened(QSize size = {1180, 760}) : scene(size) {
    scene.log_in();
    scene.core.write_microphones(choices(
        {"The system's choice", "Desk microphone", "The one you chose (not connected)"}, 2));
    scene.core.write_speakers(choices({"The system's choice"}, 0));
    scene.core.write_keep_noise(true);
    scene.core.write_sound_settings_open(true);
    scene.settle(30);
    card = scene.find("sound_card");
  }
  QQuickItem* box(const char* group) { return child(child(card, group), "choice"); }
  MainWindowScene scene;
  QQuickItem* card = nullptr;
};

TEST_F(SoundSettings, StandsAboveTheLowerLeftCornerAndNarrowsWhileWatching) {
  struct Case {
    bool watching;
    double x, width;
  };
  for (const Case c : {Case{false, 10, 320}, Case{true, 6, 236}}) {
    SCOPED_TRACE(c.watching);
    Opened o;
    o.scene.core.write_watching(c.watching);
    o.scene.settle(30);
    QRectF r = o.scene.rect(o.card);
    EXPECT_EQ(r.x(), c.x);
    EXPECT_EQ(r.width(), c.width);
    EXPECT_EQ(r.bottom(), 760 - 60);
    for (const char* group : {"microphone_group", "speakers_group"}) {
      QQuickItem* box = o.box(group);
      EXPECT_EQ(box->width(), c.width - 32);
      EXPECT_GE(box->height(), 32);
    }
    EXPECT_EQ(o.scene.find("noise_box")->width(), c.width - 32);
  }
  // The bottom line stays when the window's height changes.
  Opened o;
  o.scene.resize(1000, 640);
  o.scene.settle(30);
  EXPECT_EQ(o.scene.rect(o.card).bottom(), 640 - 60);
}

TEST_F(SoundSettings, ChoicesShowTheCoresRecordsAndReportPicks) {
  Opened o;
  QQuickItem* mic = o.box("microphone_group");
  QQuickItem* speakers = o.box("speakers_group");
  EXPECT_EQ(mic->property("currentIndex").toInt(), 2);
  EXPECT_EQ(mic->property("currentText").toString(), "The one you chose (not connected)");
  EXPECT_EQ(mic->property("count").toInt(), 3);
  EXPECT_EQ(speakers->property("count").toInt(), 1);
  EXPECT_EQ(accessible(mic)->text(QAccessible::Name), "Microphone");
  // A focused choice shows its ring, at its own size; Up picks the entry above.
  EXPECT_FALSE(child(mic, "focus_ring")->property("item").value<QObject*>());
  mic->forceActiveFocus(Qt::TabFocusReason);
  o.scene.settle(30);
  auto* ring = child(mic, "focus_ring");
  EXPECT_EQ(ring->size(), mic->size());
  EXPECT_TRUE(ring->property("item").value<QObject*>());
  o.scene.key(Qt::Key_Up);
  o.scene.key(Qt::Key_Up);
  speakers->forceActiveFocus(Qt::TabFocusReason);
  o.scene.key(Qt::Key_Down);
  EXPECT_EQ(o.scene.log.take(),
            (std::vector<std::string>{"choose_microphone(1)", "choose_microphone(0)"}));
  // New lists from the core show at once.
  o.scene.core.write_speakers(choices({"The system's choice", "Headphones"}, 1));
  o.scene.settle(30);
  EXPECT_EQ(speakers->property("currentText").toString(), "Headphones");
}

TEST_F(SoundSettings, NoiseBoxShowsTheNegationAndCloseDropsTheCard) {
  Opened o;
  QQuickItem* noise = o.scene.find("noise_box");
  EXPECT_FALSE(noise->property("checked").toBool());
  EXPECT_EQ(accessible(noise)->text(QAccessible::Name), "Remove background noise");
  o.scene.click(noise);
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{"set_keep_noise(false)"});
  o.scene.core.write_keep_noise(false);
  o.scene.settle(30);
  EXPECT_TRUE(noise->property("checked").toBool());
  press(accessible(noise));
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{"set_keep_noise(true)"});
  // A click on the card stays there; the close button drops it.
  o.scene.click(QPoint(o.scene.rect(o.card).x() + 4, o.scene.rect(o.card).y() + 4));
  EXPECT_TRUE(o.scene.core.sound_settings_open());
  o.scene.save("dialog_sound_settings");
  o.scene.click(o.scene.find("sound_close"));
  EXPECT_FALSE(o.scene.core.sound_settings_open());
  o.scene.settle(30);
  EXPECT_FALSE(o.scene.maybe("sound_card"));
  EXPECT_EQ(o.scene.log.take(), std::vector<std::string>{});
}

} // namespace
