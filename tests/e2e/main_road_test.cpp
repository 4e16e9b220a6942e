// The main road as a person walks it, on the real programs: the test server and two clients,
// each on an X server of its own, driven through their windows with synthesized pointer and
// keys. One client makes an account with the sign-up password, the other logs in to an
// account the server already has; both accept the server's fingerprint and see the rooms; a
// message typed in one window shows in the other; closing a window ends its program at once.
// Every step leaves a picture of both screens under the build folder.
#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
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
  Client(const QString& name, const QString& folder) : name_(name) {
    display = XDisplay::start(1280, 800);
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
    EXPECT_TRUE(last.save(dir.filePath("main_road_" + name_ + "_" + step + ".png")));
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

TEST(MainRoad, TwoClientsLogInTrustTheServerSeeTheRoomsAndChat) {
  qt();
  QTemporaryDir scratch(BUILD + "/e2e-main-road-XXXXXX");
  ASSERT_TRUE(scratch.isValid());
  // Kept for a look at the programs' output when something failed.
  scratch.setAutoRemove(false);
  Server server(scratch.path());
  ASSERT_FALSE(server.address.isEmpty()) << "the test server did not start";

  Client ada("ada", scratch.path());
  Client bob("bob", scratch.path());
  ASSERT_TRUE(ada.display && bob.display) << "Xvfb did not start";
  for (Client* c : {&ada, &bob}) {
    ASSERT_TRUE(c->wait_for_title("tarvi", 20000)) << "no window";
    EXPECT_EQ(c->window.title, "tarvi");
    pause(500);
    c->save("1_start");
  }

  // ada makes an account, bob logs in; both are asked about the server first, and the server
  // hears no log-in or sign-up until the answer.
  const int ada_form = fill_form(ada, server.address, "ada", "correct horse", true);
  const int bob_form = fill_form(bob, server.address, "bob", "hunter22", false);
  ASSERT_TRUE(wait_for_question(ada, ada_form)) << "no trust question for ada";
  ASSERT_TRUE(wait_for_question(bob, bob_form)) << "no trust question for bob";
  pause(300);
  EXPECT_EQ(server.count("sent SignUp"), 0);
  EXPECT_EQ(server.count("sent LogIn"), 0);
  for (Client* c : {&ada, &bob}) {
    c->save("3_trust");
    // The form is gone with its focus: the first Tab reaches "It's the right one".
    c->key("Tab");
    c->save("3_trust_answer");
    c->key("Return");
  }
  EXPECT_FALSE(server.wait_for("sent SignUp", 10000).isEmpty())
      << server.lines.join("\n").toStdString();
  EXPECT_FALSE(server.wait_for("sent LogIn", 10000).isEmpty());
  ASSERT_FALSE(server.wait_for("logged in as peer", 10000).isEmpty());
  const QString logged_in_title = QString::fromUtf8("tarvi \u00b7 ") + server.address;
  for (Client* c : {&ada, &bob}) {
    ASSERT_TRUE(c->wait_for_title(logged_in_title)) << "not logged in";
    pause(800);
    c->save("4_rooms");
  }
  EXPECT_EQ(server.count("logged in as peer"), 2);
  // The fingerprint is stored under the address, as trusted.
  for (const char* who : {"ada", "bob"}) {
    QFile settings(scratch.path() + "/config-" + who + "/tarvi/client.toml");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly)) << who;
    EXPECT_TRUE(QString::fromUtf8(settings.readAll()).contains(server.fingerprint)) << who;
  }

  // bob's composer has the focus after the log-in: type and send.
  const QImage before = ada.last;
  bob.type("Hello from bob");
  bob.key("Return");
  EXPECT_FALSE(server.wait_for("sent Post room=", 10000).isEmpty());
  pause(1000);
  ada.save("5_message");
  bob.save("5_message");
  // ada's message list (right of the 248 wide channel column, above the composer) shows it.
  const QRect list(ada.window.x + 260, ada.window.y + 60, ada.window.width - 280,
                   ada.window.height - 160);
  EXPECT_GT(changed(before, ada.last, list), 200) << "nothing new in ada's message list";

  // Closing a window ends that client within about a second; the server sees it go.
  for (Client* c : {&bob, &ada}) {
    const qsizetype seen = server.lines.size();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(c->display->close(c->window.id));
    ASSERT_TRUE(c->process.waitForFinished(5000)) << "still running";
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_EQ(c->process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(c->process.exitCode(), 0);
    EXPECT_FALSE(server.wait_for(" closed", 5000, seen).isEmpty());
  }
  scratch.setAutoRemove(!::testing::Test::HasFailure());
}

} // namespace
