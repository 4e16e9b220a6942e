// The composer: Return sends through post_message and empties the box only when the core took
// the text, Shift+Return breaks the line, the hint names the open channel, and the notice
// above the box can be dismissed.
#include "tests/ui/main_window_scene.h"

namespace {

using tarvi_test::MainWindowScene;
using tarvi_test::QmlTest;

class MainWindowComposer : public QmlTest {};

TEST_F(MainWindowComposer, ReturnSendsAndShiftReturnBreaksTheLine) {
  MainWindowScene scene;
  scene.log_in();
  scene.core.write_stick_to_bottom(false);

  scene.type("hi");
  scene.key(Qt::Key_Return, Qt::ShiftModifier);
  scene.type("there");
  EXPECT_TRUE(scene.log.take().empty());
  EXPECT_EQ(scene.core.composer_text(), "hi\nthere");

  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"post_message(hi\nthere)"});
  EXPECT_EQ(scene.core.composer_text(), "");
  EXPECT_TRUE(scene.core.stick_to_bottom());
  EXPECT_TRUE(scene.exists("composer_hint"));

  // A refused text stays for the user to correct, and the list keeps its place.
  scene.core.write_stick_to_bottom(false);
  scene.log.accept_posts = false;
  scene.type("nope");
  scene.key(Qt::Key_Enter);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"post_message(nope)"});
  EXPECT_EQ(scene.core.composer_text(), "nope");
  EXPECT_FALSE(scene.core.stick_to_bottom());

  // Return on an empty box still asks the core, which decides; no line break is inserted.
  scene.core.write_composer_text("");
  scene.settle();
  scene.key(Qt::Key_Return);
  EXPECT_EQ(scene.log.take(), std::vector<std::string>{"post_message()"});
  EXPECT_EQ(scene.core.composer_text(), "");
}

TEST_F(MainWindowComposer, HintNamesTheOpenChannelAndHidesWhileThereIsText) {
  MainWindowScene scene;
  scene.log_in();
  auto hint = [&] {
    QQuickItem* item = scene.maybe("composer_hint");
    return item ? item->property("text").toString() : QString("(none)");
  };
  EXPECT_EQ(hint(), "Message #general");
  EXPECT_EQ(scene.find("room_name")->property("text").toString(), "general");
  scene.core.write_selected_channel(2);
  scene.settle();
  EXPECT_EQ(hint(), "Message #builds");
  scene.core.channels()->set_row(2, {"ci-builds", false});
  scene.settle();
  EXPECT_EQ(hint(), "Message #ci-builds");
  scene.core.write_selected_channel(7);
  scene.settle();
  EXPECT_EQ(hint(), "Message #");
  EXPECT_EQ(scene.find("room_name")->property("text").toString(), "");

  scene.type(" ");
  EXPECT_EQ(hint(), "(none)");
  scene.key(Qt::Key_Backspace);
  EXPECT_EQ(hint(), "Message #");
  // The core can put a refused message back.
  scene.core.write_composer_text("refused text");
  scene.settle();
  EXPECT_EQ(scene.find("message_input")->property("text").toString(), "refused text");
  EXPECT_EQ(hint(), "(none)");
}

TEST_F(MainWindowComposer, NoticeSitsAboveTheBoxUntilDismissed) {
  MainWindowScene scene;
  scene.log_in();
  scene.core.write_composer_text("kept");
  const QRectF box = scene.rect(scene.find("composer_box"));
  scene.core.write_composer_notice("Messages have 1 to 4000 characters.");
  scene.settle();
  QQuickItem* notice = scene.find("message")->parentItem();
  EXPECT_EQ(scene.rect(notice).x(), 248 + 16);
  EXPECT_EQ(notice->width(), 932 - 32);
  EXPECT_EQ(scene.rect(notice).bottom() + 8, scene.rect(scene.find("composer_box")).top());
  EXPECT_EQ(scene.rect(scene.find("composer_box")).bottom(), box.bottom());
  scene.click(scene.find("dismiss"));
  EXPECT_EQ(scene.core.composer_notice(), "");
  EXPECT_EQ(scene.core.composer_text(), "kept");
  EXPECT_FALSE(scene.exists("dismiss"));
  EXPECT_EQ(scene.rect(scene.find("composer_box")), box);
}

TEST_F(MainWindowComposer, ScrolledTextStaysInsideThePadding) {
  MainWindowScene scene;
  scene.log_in();
  for (int line = 0; line < 14; ++line) {
    scene.type("WMWMWMWMWMWMWMWMWMWM");
    scene.key(Qt::Key_Return, Qt::ShiftModifier);
  }
  scene.type("last");
  QQuickItem* box = scene.find("composer_box");
  ASSERT_EQ(box->height(), 190);
  scene.settle(200);
  const QImage shot = scene.window()->grabWindow();
  const QRectF b = scene.rect(box);
  // The text is scrolled: its top lines lie above the visible room, yet neither the 12 px
  // above it nor the 12 px below it (nor the border) shows any of it.
  auto bright_pixels = [&](QRectF band) {
    int count = 0;
    const QRect r = band.toAlignedRect();
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (shot.pixelColor(x, y).lightness() > 90)
          ++count;
    return count;
  };
  // (The curved border itself is left out at the corners.)
  EXPECT_EQ(bright_pixels(QRectF(b.x() + 12, b.y() + 2, b.width() - 24, 10)), 0);
  EXPECT_EQ(bright_pixels(QRectF(b.x() + 12, b.bottom() - 11, b.width() - 24, 9)), 0);
  EXPECT_GT(bright_pixels(QRectF(b.x() + 16, b.y() + 12, b.width() - 32, b.height() - 24)), 0);
  scene.save("composer_scrolled");
}

} // namespace
