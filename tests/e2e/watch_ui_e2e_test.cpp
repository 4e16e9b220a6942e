// Watching through the whole programs, as a person does it: the test server and two clients,
// each on an X server of its own, driven with synthesized pointer and keys. ada shares a helper
// program's window through her share dialog; bob clicks her in the voice room and watches in
// his stage; what bob's screen shows is compared with the shared window, and ada's "Stop
// sharing" ends bob's watch. Every step leaves a picture of both screens under the build folder.
#include "tests/e2e/whole_programs.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace tarvi_test::programs;

// Each wait may take this long: the machine may run many tests at once.
constexpr int PATIENCE_MS = 30000;

// Grabs the screen until `holds` says yes for it; false after `ms`.
template <class Test> bool wait_until(Client& c, int ms, Test holds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
    c.last = c.display->grab();
    if (holds(c.last))
      return true;
    pause(100);
  }
  return false;
}

// Clicks and waits until the click shows: `in` changed by more than `pixels`.
bool click_and_see(Client& c, QPoint at, QRect in, int pixels = 40) {
  const QImage before = c.display->grab();
  c.click(at);
  return wait_until(c, PATIENCE_MS,
                    [&](const QImage& now) { return changed(before, now, in) > pixels; });
}

int count_if(const QImage& screen, QRect in, bool (*is)(QRgb)) {
  int n = 0;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      n += is(screen.pixel(x, y));
  return n;
}
bool is_live_red(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 140 && qBlue(c) < 140;
}
bool is_text(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) > 400;
}
bool is_black(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) < 20;
}
bool is_lit(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) > 60;
}
// An icon's grey strokes, not the red of the voice bar's sound warning.
bool is_grey_icon(QRgb c) {
  return qRed(c) + qGreen(c) + qBlue(c) > 250 && std::abs(qRed(c) - qGreen(c)) < 30 &&
         std::abs(qGreen(c) - qBlue(c)) < 40;
}
// The dark red ground of the "Stop sharing" button, not the bright red of text.
bool is_stop_ground(QRgb c) {
  return qRed(c) < 110 && qGreen(c) < 75 && qRed(c) > qGreen(c) + 12 && qRed(c) > qBlue(c) + 6;
}
// The helper's pattern in a source tile: strongly coloured, unlike the placeholder.
bool is_colourful(QRgb c) {
  return std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 80;
}
// The accent frame of the chosen source tile.
bool is_accent(QRgb c) {
  return qBlue(c) > 235 && qRed(c) > 105 && qRed(c) < 145 && qGreen(c) > 120 && qGreen(c) < 160;
}

// The smallest rectangle holding the rows of `in` with at least `per_row` pixels that are
// `is`; empty when there are none.
QRect box_of(const QImage& screen, QRect in, bool (*is)(QRgb), int per_row = 1) {
  QRect box;
  for (int y = in.top(); y <= in.bottom(); ++y) {
    QRect row;
    int n = 0;
    for (int x = in.left(); x <= in.right(); ++x)
      if (is(screen.pixel(x, y))) {
        row |= QRect(x, y, 1, 1);
        ++n;
      }
    if (n >= per_row)
      box |= row;
  }
  return box;
}

// The smallest rectangle holding every lit pixel of `in`: the picture on the stage's black.
QRect lit_box(const QImage& screen, QRect in) {
  return box_of(screen, in, is_lit);
}

// Of the brightness alone, at a common small size: the helper's pattern changes colour from
// pixel to pixel, more than a picture with half-size chroma carries, and the stage scales it.
double luma_psnr(const QImage& a, const QImage& b) {
  const QSize common(160, 120);
  const QImage x = a.scaled(common, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage y = b.scaled(common, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  auto luma = [](QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); };
  double sum = 0;
  for (int j = 0; j < common.height(); ++j)
    for (int i = 0; i < common.width(); ++i) {
      const double d = luma(x.pixel(i, j)) - luma(y.pixel(i, j));
      sum += d * d;
    }
  const double mse = sum / (common.width() * common.height());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(WatchThroughTheWindows, BobClicksAdaInTheVoiceRoomAndWatchesHerWindow) {
  qt();
  QTemporaryDir scratch(BUILD + "/e2e-watch-ui-XXXXXX");
  ASSERT_TRUE(scratch.isValid());
  // Kept for a look at the programs' output when something failed.
  scratch.setAutoRemove(false);
  Server server(scratch.path());
  ASSERT_FALSE(server.address.isEmpty()) << "the test server did not start";

  // ada's screen has room for the shared window beside her own.
  Client ada("ada", scratch.path(), "watch_ui", 1700);
  Client bob("bob", scratch.path(), "watch_ui");
  ASSERT_TRUE(ada.display && bob.display) << "Xvfb did not start";
  const QRect shared(1360, 300, 320, 240);
  auto helper =
      tarvi_test::TestWindows::start(*ada.display, {QString("title=Shared,w=%1,h=%2,x=%3,y=%4")
                                                        .arg(shared.width())
                                                        .arg(shared.height())
                                                        .arg(shared.x())
                                                        .arg(shared.y())});
  ASSERT_TRUE(helper);
  for (Client* c : {&ada, &bob}) {
    ASSERT_TRUE(c->wait_for_title("tarvi", PATIENCE_MS)) << "no window";
    EXPECT_TRUE(c->drawn_through_glx()) << "Qt does not draw with OpenGL as a user's would";
  }
  const int ada_form = fill_form(ada, server.address, "ada", "correct horse", true);
  const int bob_form = fill_form(bob, server.address, "bob", "hunter22", false);
  ASSERT_TRUE(wait_for_question(ada, ada_form, PATIENCE_MS));
  ASSERT_TRUE(wait_for_question(bob, bob_form, PATIENCE_MS));
  for (Client* c : {&ada, &bob}) {
    c->key("Tab");
    c->key("Return");
  }
  const QString logged_in_title = QString::fromUtf8("tarvi \u00b7 ") + server.address;
  for (Client* c : {&ada, &bob})
    ASSERT_TRUE(c->wait_for_title(logged_in_title, PATIENCE_MS)) << "not logged in";
  ASSERT_EQ(ada.window.x, 0);
  ASSERT_EQ(bob.window.x, 0);

  // Both join the voice room "Lounge" from the channel list, once it is drawn; bob sees both
  // members under it.
  const QRect lounge(36, 205, 60, 20);
  for (Client* c : {&ada, &bob})
    ASSERT_TRUE(wait_until(*c, PATIENCE_MS, [&](const QImage& now) {
      return count_if(now, lounge, is_text) > 30;
    })) << "no voice room";
  const QImage before_members = bob.display->grab();
  for (Client* c : {&ada, &bob})
    c->click(65, 215);
  ASSERT_TRUE(wait_until(bob, PATIENCE_MS, [&](const QImage& now) {
    return changed(before_members, now, QRect(36, 234, 24, 24)) > 100 &&
           changed(before_members, now, QRect(36, 264, 24, 24)) > 100;
  })) << "no members under the voice room";
  bob.save("1_voice");

  // The voice bar's rows depend on the sound devices (a warning shows when there is no
  // microphone), so its buttons are found on the screen: the share button is the grey icon in
  // its column above the user's own row.
  const QRect voice_bar_share_column(170, 520, 26, ada.window.height - 50 - 520);
  QRect share_button;
  ASSERT_TRUE(wait_until(ada, PATIENCE_MS, [&](const QImage& now) {
    share_button = box_of(now, voice_bar_share_column, is_grey_icon);
    return share_button.height() >= 8 && share_button.height() <= 30;
  })) << "no share button in ada's voice bar";
  ada.save("2_voice");

  // ada opens the share dialog, waits for the helper's window to show as the second tile with
  // its picture (the listing fills the tiles in later), picks it at 30 pictures a second
  // without sound, and shares it: bob's list shows her "LIVE".
  ada.click(share_button.center());
  const QRect window_tile(470, 128, 242, 182), window_tile_picture(480, 140, 220, 120);
  ASSERT_TRUE(wait_until(ada, PATIENCE_MS, [&](const QImage& now) {
    return count_if(now, window_tile_picture, is_colourful) > 2000;
  })) << "no window in the share dialog";
  ada.save("3_dialog");
  ada.click(589, 217);
  ASSERT_TRUE(wait_until(ada, PATIENCE_MS, [&](const QImage& now) {
    return count_if(now, window_tile, is_accent) > 300;
  })) << "the helper's window is not chosen";
  EXPECT_TRUE(click_and_see(ada, {242, 654}, QRect(222, 640, 40, 28)))
      << "30 pictures a second not chosen";
  EXPECT_TRUE(click_and_see(ada, {538, 660}, QRect(528, 650, 20, 20)))
      << "the sound not switched off";
  ada.save("4_chosen");
  ada.click(899, 651); // Share
  // The right-hand end of the member rows, where "LIVE" shows: the orange of ada's avatar
  // letter, drawn smoothed by OpenGL, has pixels as red as the badge's.
  const QRect bob_member_rows(140, 232, 98, 60);
  ASSERT_TRUE(wait_until(bob, PATIENCE_MS, [&](const QImage& now) {
    return count_if(now, bob_member_rows, is_live_red) > 40;
  })) << "bob does not see ada sharing";
  ada.save("5_sharing");

  // bob clicks the member rows (only a sharing member's row reacts) and his stage shows ada's
  // window: its brightness matches the source once the first pictures came through.
  const QImage source = ada.display->grab().copy(shared);
  bob.click(79, 246);
  bob.click(79, 276);
  const QRect stage_area(249, 57, 590, 700);
  double quality = 0;
  QRect picture;
  wait_until(bob, PATIENCE_MS, [&](const QImage& now) {
    picture = lit_box(now, stage_area);
    if (picture.width() < 100 || picture.height() < 75)
      return false;
    quality = luma_psnr(now.copy(picture), source);
    return quality >= 30.0;
  });
  bob.save("5_watching");
  RecordProperty("luma_psnr", std::to_string(quality));
  EXPECT_GE(quality, 30.0) << "bob's stage does not show ada's window";
  // The picture keeps the window's shape.
  EXPECT_NEAR(double(picture.width()) / picture.height(), 4.0 / 3.0, 0.03);

  // With the chat hidden the stage's bar has room for the statistics line between the share's
  // title and the buttons (its text is read in the in-process watch test).
  bob.click(743, 28);
  const QRect statistics(600, 14, 430, 28);
  QRect line;
  EXPECT_TRUE(wait_until(bob, PATIENCE_MS, [&](const QImage& now) {
    line = QRect();
    for (int y = statistics.top(); y <= statistics.bottom(); ++y)
      for (int x = statistics.left(); x <= statistics.right(); ++x)
        if (qRed(now.pixel(x, y)) + qGreen(now.pixel(x, y)) + qBlue(now.pixel(x, y)) > 250)
          line |= QRect(x, y, 1, 1);
    return line.width() > 150;
  })) << "no statistics line";
  bob.save("6_statistics");

  // ada's "Stop sharing" (the red button of her voice bar) ends bob's watch: her "LIVE" goes,
  // the stage with its picture closes and the chat takes its place again.
  QRect stop_button;
  ASSERT_TRUE(wait_until(ada, PATIENCE_MS, [&](const QImage& now) {
    stop_button =
        box_of(now, QRect(200, 520, 40, ada.window.height - 50 - 520), is_stop_ground, 20);
    return stop_button.height() >= 20 && stop_button.height() <= 44;
  })) << "no stop button in ada's voice bar";
  ada.click(stop_button.center());
  const bool ended = wait_until(bob, PATIENCE_MS, [&](const QImage& now) {
    return count_if(now, bob_member_rows, is_live_red) == 0 &&
           count_if(now, stage_area, is_black) < stage_area.width() * stage_area.height() / 100;
  });
  bob.save("7_stopped");
  EXPECT_TRUE(ended) << "bob still watches";
  scratch.setAutoRemove(!::testing::Test::HasFailure());
}

} // namespace
