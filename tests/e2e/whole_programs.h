// The whole programs as a person runs them, for tests that drive them through their windows:
// the test server as a child process with the lines it prints, client programs each on an X
// server of its own with its own settings folder, the log-in form filled from the keyboard and
// the wait for the trust question.
#pragma once

#include "tests/support/x_display.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace tarvi_test::programs {

inline const QString BUILD = QStringLiteral(TARVI_BUILD_DIR);
inline const QString SIGN_UP_PASSWORD = "open sesame";

inline QCoreApplication& qt() {
  static int argc = 1;
  static char name[] = "tarvi-e2e";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

inline void pause(int ms) {
  QThread::msleep(ms);
}

inline QString hex(const std::vector<unsigned char>& bytes) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// An account line of the test server's state folder: id, name, iterations, salt and the
// PBKDF2-HMAC-SHA256 of the password under that salt, in hex.
inline QString account_line(int id, const QString& name, const QByteArray& password) {
  std::vector<unsigned char> salt(16, 7), hash(32);
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(password.data())),
                     unsigned(password.size())};
  gnutls_datum_t salt_datum{salt.data(), unsigned(salt.size())};
  EXPECT_EQ(gnutls_pbkdf2(GNUTLS_MAC_SHA256, &key, &salt_datum, 1000, hash.data(), hash.size()), 0);
  return QString("%1 %2 1000 %3 %4\n").arg(id).arg(name, hex(salt), hex(hash));
}

inline void write_file(const QString& path, const QString& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

// The test server with the rooms "general", "random" and the voice room "Lounge", the account
// bob (password "hunter22") and every line it printed so far.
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

// One client program on a display of its own (`width` × 800), with its own settings folder,
// started as a user starts it: Qt picks its rendering itself (OpenGL through GLX under Xvfb, on
// Mesa's software rasterizer), so nothing Qt reads to choose it is passed on from the tests'
// own environment. Pictures of its screen go to artifacts/screenshots/<shots>_<name>_<step>.png.
class Client {
public:
  Client(const QString& name, const QString& folder, const QString& shots, int width = 1280)
      : name_(name), shots_(shots) {
    display = XDisplay::start(width, 800);
    if (!display)
      return;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display->name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (const char* chooser : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_XCB_GL_INTEGRATION",
                                "QT_OPENGL", "LIBGL_ALWAYS_SOFTWARE"})
      env.remove(chooser);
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
  // Whether the window, found by `wait_for_title`, is drawn with OpenGL through GLX.
  bool drawn_through_glx() { return display->visual_of(window.id) != display->root_visual(); }
  void save(const QString& step) {
    QDir dir(BUILD + "/artifacts/screenshots");
    dir.mkpath(".");
    last = display->grab();
    EXPECT_TRUE(last.save(dir.filePath(shots_ + "_" + name_ + "_" + step + ".png")));
  }
  // Pointer and keys, relative to the window.
  void click(int x, int y) { EXPECT_TRUE(display->click(window.x + x, window.y + y)); }
  void click(QPoint at) { click(at.x(), at.y()); }
  void key(const QString& keys) { EXPECT_TRUE(display->key(keys)); }
  void type(const QString& text) { EXPECT_TRUE(display->type(text)); }

  std::unique_ptr<XDisplay> display;
  QProcess process;
  WindowInfo window;
  QImage last;

private:
  QString name_, shots_;
};

// Pixels that differ between two pictures inside a rectangle.
inline int changed(const QImage& a, const QImage& b, QRect in) {
  int n = 0;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

// The top row of the accent-coloured button on the screen (log in, trust), or -1 when none
// shows: while connecting the log-in button is grey.
inline int accent_button_top(const QImage& screen) {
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
inline bool wait_for_question(Client& c, int form_button_top, int ms = 15000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) {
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
inline int fill_form(Client& c, const QString& address, const QString& name,
                     const QString& password, bool sign_up) {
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

} // namespace tarvi_test::programs
