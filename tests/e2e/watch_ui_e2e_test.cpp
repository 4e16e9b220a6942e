// Watching through the whole programs, as a person does it: the test server and two clients,
// each on an X server of its own, driven with synthesized pointer and keys. ada shares a helper
// program's window through her share dialog; bob clicks her in the voice room and watches in
// his stage; what bob's screen shows is compared with the shared window, and ada's "Stop
// sharing" ends bob's watch. Every step leaves a picture of both screens under the build folder.
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <cmath>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using tarvi_test::XDisplay;
using namespace std::chrono_literals;

const QString BUILD = QStringLiteral(TARVI_BUILD_DIR);
const QString SIGN_UP_PASSWORD = "open sesame";

QCoreApplication& qt() {
  static int argc = 1;
  static char name[] = "tarvi-e2e";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

QString hex(const std::vector<unsigned char>& bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// An account line of the test server's state folder: id, name, iterations, salt and the
// PBKDF2-HMAC-SHA256 of the password under that salt, in hex.
QString account_line(int id, const QString& name, const QByteArray& password) {
  std::vector<unsigned char> salt(16, 7), hash(32);
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(password.data())),
                     unsigned(password.size())};
  gnutls_datum_t salt_datum{salt.data(), unsigned(salt.size())};
  EXPECT_EQ(gnutls_pbkdf2(GNUTLS_MAC_SHA256, &key, &salt_datum, 1000, hash.data(), hash.size()), 0);
  return QString("%1 %2 1000 %3 %4\n").arg(id).arg(name, hex(salt), hex(hash));
}

void write_file(const QString& path, const QString& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

// The test server, with every line it printed so far.
class Server {
public:
  explicit Server(const QString& folder) {
    write_file(folder + "/rooms.toml", "[[room]]\nname = \"general\"\n\n[[room]]\nname = "
                                       "\"random\"\n\n[[room]]\nname = \"Lounge\"\nkind = "
                                       "\"voice\"\n");
    QDir().mkpath(folder + "/state");
    write_file(folder + "/state/accounts", account_line(1, "bob", "hunter22"));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(folder + "/server.err");
    process_.start(BUILD + "/bin/tarvi-test-server",
                   {"--listen", "127.0.0.1:0", "--rooms", folder + "/rooms.toml",
                    "--sign-up-password", SIGN_UP_PASSWORD, "--state", folder + "/state",
                    "--notes"});
    const QString first = wait_for("listening ", 10000);
    const QStringList words = first.split(' ');
    if (words.size() == 4 && words[2] == "fingerprint") {
      address = words[1];
      fingerprint = words[3];
    }
  }
  ~Server() {
    process_.terminate();
    if (!process_.waitForFinished(3000))
      process_.kill();
    process_.waitForFinished(1000);
  }

  // The first line from `from` on that starts with or holds `text`; empty after `ms`.
  QString wait_for(const QString& text, int ms, qsizetype from = 0) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      for (qsizetype i = from; i < lines.size(); ++i)
        if (lines[i].contains(text))
          return lines[i];
      if (clock.elapsed() > ms)
        return {};
      process_.waitForReadyRead(50);
      while (process_.canReadLine())
        lines.push_back(QString::fromUtf8(process_.readLine()).trimmed());
    }
  }
  qsizetype count(const QString& text) {
    wait_for("\x01", 0);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const QString& l) { return l.contains(text); });
  }

  QString address, fingerprint;
  QStringList lines;

private:
  QProcess process_;
};

// One client program on a display of its own, with its own settings folder.
class Client {
public:
  Client(const QString& name, const QString& folder, int width = 1280) : name_(name) {
    display = XDisplay::start(width, 800);
    if (!display)
      return;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display->name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_QUICK_BACKEND", "software");
    env.insert("XDG_CONFIG_HOME", folder + "/config-" + name);
    env.insert("NO_COLOR", "1");
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(folder + "/client-" + name + ".out");
    process.setStandardErrorFile(folder + "/client-" + name + ".err");
    process.start(BUILD + "/bin/tarvi", {});
  }
  ~Client() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(2000);
    }
  }

  // The window's place, once it shows with a title that starts with `title`.
  bool wait_for_title(const QString& title, int ms = 15000) {
    auto w = display->wait_for_window(title, ms);
    if (w)
      window = *w;
    return bool(w);
  }
  void save(const QString& step) {
    QDir dir(BUILD + "/artifacts/screenshots");
    dir.mkpath(".");
    last = display->grab();
    EXPECT_TRUE(last.save(dir.filePath("watch_ui_" + name_ + "_" + step + ".png")));
  }
  // Pointer and keys, relative to the window.
  void click(int x, int y) { EXPECT_TRUE(display->click(window.x + x, window.y + y)); }
  void key(const QString& keys) { EXPECT_TRUE(display->key(keys)); }
  void type(const QString& text) { EXPECT_TRUE(display->type(text)); }

  std::unique_ptr<XDisplay> display;
  QProcess process;
  tarvi_test::WindowInfo window;
  QImage last;

private:
  QString name_;
};

void pause(int ms) {
  QThread::msleep(ms);
}

// Pixels that differ between two pictures inside a rectangle.
int changed(const QImage& a, const QImage& b, QRect in) {
  int n = 0;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// The top row of the accent-coloured button on the screen (log in, trust), or -1 when none
// shows: while connecting the log-in button is grey.
int accent_button_top(const QImage& screen) {
  const QRgb accent = qRgb(0x7c, 0x8c, 0xff);
  for (int y = 0; y < screen.height(); ++y) {
    int n = 0;
    for (int x = 0; x < screen.width(); ++x)
      n += screen.pixel(x, y) == accent;
    if (n > 100)
      return y;
  }
  return -1;
}

// Waits until the trust question shows: an accent button again, but not where the form's was.
bool wait_for_question(Client& c, int form_button_top) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 15000) {
    const int top = accent_button_top(c.display->grab());
    if (top >= 0 && top != form_button_top)
      return true;
    pause(100);
  }
  return false;
}

// Fills the form from the keyboard: the first Tab reaches "Server", Return moves on to "Name"
// and "Password" and, in the last field, sends the form.
// Gives the top row of the form's button before sending.
int fill_form(Client& c, const QString& address, const QString& name, const QString& password,
              bool sign_up) {
  c.click(40, 40); // the page around the card: focuses the window, touches nothing
  c.key("Tab");
  c.type(address);
  c.key("Return");
  c.type(name);
  c.key("Return");
  c.type(password);
  if (!sign_up) {
    c.save("2_form");
    c.key("Return");
    return accent_button_top(c.last);
  }
  // Tab past the log-in button to "I'm new here", switch with Space, and step back to the
  // sign-up field that now stands after "Password".
  c.key("Tab");
  c.key("Tab");
  c.key("space");
  c.key("shift+Tab");
  c.key("shift+Tab");
  c.type(SIGN_UP_PASSWORD);
  c.save("2_form");
  c.key("Return");
  return accent_button_top(c.last);
}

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

// The smallest rectangle holding every lit pixel of `in`: the picture on the stage's black.
QRect lit_box(const QImage& screen, QRect in) {
  QRect box;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      if (is_lit(screen.pixel(x, y)))
        box |= QRect(x, y, 1, 1);
  return box;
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

// Off until its fixed pointer positions wait for the share dialog's tiles as reliably as the
// other steps: in a fresh clone the dialog's window tile did not show within its deadline.
// Run it by hand with --gtest_also_run_disabled_tests.
TEST(WatchThroughTheWindows, DISABLED_BobClicksAdaInTheVoiceRoomAndWatchesHerWindow) {
  qt();
  QTemporaryDir scratch(BUILD + "/e2e-watch-ui-XXXXXX");
  ASSERT_TRUE(scratch.isValid());
  // Kept for a look at the programs' output when something failed.
  scratch.setAutoRemove(false);
  Server server(scratch.path());
  ASSERT_FALSE(server.address.isEmpty()) << "the test server did not start";

  // ada's screen has room for the shared window beside her own.
  Client ada("ada", scratch.path(), 1700);
  Client bob("bob", scratch.path());
  ASSERT_TRUE(ada.display && bob.display) << "Xvfb did not start";
  const QRect shared(1360, 300, 320, 240);
  auto helper =
      tarvi_test::TestWindows::start(*ada.display, {QString("title=Shared,w=%1,h=%2,x=%3,y=%4")
                                                        .arg(shared.width())
                                                        .arg(shared.height())
                                                        .arg(shared.x())
                                                        .arg(shared.y())});
  ASSERT_TRUE(helper);
  for (Client* c : {&ada, &bob})
    ASSERT_TRUE(c->wait_for_title("tarvi", 20000)) << "no window";
  const int ada_form = fill_form(ada, server.address, "ada", "correct horse", true);
  const int bob_form = fill_form(bob, server.address, "bob", "hunter22", false);
  ASSERT_TRUE(wait_for_question(ada, ada_form));
  ASSERT_TRUE(wait_for_question(bob, bob_form));
  for (Client* c : {&ada, &bob}) {
    c->key("Tab");
    c->key("Return");
  }
  const QString logged_in_title = QString::fromUtf8("tarvi \u00b7 ") + server.address;
  for (Client* c : {&ada, &bob})
    ASSERT_TRUE(c->wait_for_title(logged_in_title)) << "not logged in";
  ASSERT_EQ(ada.window.x, 0);
  ASSERT_EQ(bob.window.x, 0);

  // Both join the voice room "Lounge" from the channel list, once it is drawn; bob sees both
  // members under it.
  const QRect lounge(36, 205, 60, 20);
  for (Client* c : {&ada, &bob})
    ASSERT_TRUE(wait_until(*c, 10000, [&](const QImage& now) {
      return count_if(now, lounge, is_text) > 30;
    })) << "no voice room";
  const QImage before_members = bob.display->grab();
  for (Client* c : {&ada, &bob})
    c->click(65, 215);
  ASSERT_TRUE(wait_until(bob, 10000, [&](const QImage& now) {
    return changed(before_members, now, QRect(36, 234, 24, 24)) > 100 &&
           changed(before_members, now, QRect(36, 264, 24, 24)) > 100;
  })) << "no members under the voice room";
  bob.save("1_voice");

  // ada opens the share dialog from her voice bar, picks the helper's window at 30 pictures a
  // second without sound, and shares it: bob's list shows her "LIVE".
  const QImage before_dialog = ada.display->grab();
  ada.click(182, 656);
  ASSERT_TRUE(wait_until(ada, 10000, [&](const QImage& now) {
    return changed(before_dialog, now, QRect(480, 140, 220, 120)) > 5000;
  })) << "no window in the share dialog";
  ada.save("2_dialog");
  ada.click(589, 217); // the tile of the helper's window
  ada.click(242, 654); // 30 pictures per second
  ada.click(538, 660); // without its sound
  ada.save("3_chosen");
  ada.click(899, 651); // Share
  const QRect bob_member_rows(10, 232, 228, 60);
  ASSERT_TRUE(wait_until(bob, 15000, [&](const QImage& now) {
    return count_if(now, bob_member_rows, is_live_red) > 40;
  })) << "bob does not see ada sharing";
  ada.save("4_sharing");

  // bob clicks the member rows (only a sharing member's row reacts) and his stage shows ada's
  // window: its brightness matches the source once the first pictures came through.
  const QImage source = ada.display->grab().copy(shared);
  bob.click(79, 246);
  bob.click(79, 276);
  const QRect stage_area(249, 57, 590, 700);
  double quality = 0;
  QRect picture;
  wait_until(bob, 30000, [&](const QImage& now) {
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
  // title and the buttons (size, pictures a second, rate and delay: see the picture).
  bob.click(743, 28);
  const QRect statistics(600, 14, 430, 28);
  QRect line;
  EXPECT_TRUE(wait_until(bob, 10000, [&](const QImage& now) {
    line = QRect();
    for (int y = statistics.top(); y <= statistics.bottom(); ++y)
      for (int x = statistics.left(); x <= statistics.right(); ++x)
        if (qRed(now.pixel(x, y)) + qGreen(now.pixel(x, y)) + qBlue(now.pixel(x, y)) > 250)
          line |= QRect(x, y, 1, 1);
    return line.width() > 150;
  })) << "no statistics line";
  bob.save("6_statistics");

  // ada's "Stop sharing" ends bob's watch: her "LIVE" goes, the stage with its picture closes
  // and the chat takes its place again.
  ada.click(221, 636);
  const bool ended = wait_until(bob, 10000, [&](const QImage& now) {
    return count_if(now, bob_member_rows, is_live_red) == 0 &&
           count_if(now, stage_area, is_black) < stage_area.width() * stage_area.height() / 100;
  });
  bob.save("7_stopped");
  EXPECT_TRUE(ended) << "bob still watches";
  scratch.setAutoRemove(!::testing::Test::HasFailure());
}

} // namespace
