// The whole program ended by a signal, as a desktop log-out (SIGTERM), a terminal's Ctrl-C
// (SIGINT) or a closed terminal (SIGHUP) ends it: bob logs in to the test server, joins the
// voice room, and the signal ends his program the way closing its window does. The server sees
// the connection closed at once, not after its idle timeout, and the program exits normally.
#include "tests/e2e/whole_programs.h"

#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

using namespace tarvi_test::programs;

constexpr int PATIENCE_MS = 30000;

int count_text(const QImage& screen, QRect in) {
  int n = 0;
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x) {
      const QRgb c = screen.pixel(x, y);
      n += qRed(c) + qGreen(c) + qBlue(c) > 400;
    }
  return n;
}

TEST(EndSignals, EachEndsTheProgramAsClosingItsWindowDoes) {
  qt();
  QTemporaryDir scratch(BUILD + "/e2e-end-signals-XXXXXX");
  ASSERT_TRUE(scratch.isValid());
  scratch.setAutoRemove(false); // kept for a look at the programs' output when something failed
  Server server(scratch.path());
  ASSERT_FALSE(server.address.isEmpty()) << "the test server did not start";
  const QString logged_in_title = QString::fromUtf8("tarvi \u00b7 ") + server.address;

  for (const auto& [number, name] :
       {std::pair{SIGTERM, "term"}, std::pair{SIGINT, "int"}, std::pair{SIGHUP, "hup"}}) {
    SCOPED_TRACE(name);
    Client bob(QString("bob-") + name, scratch.path(), "end_signals");
    ASSERT_TRUE(bob.display) << "Xvfb did not start";
    ASSERT_TRUE(bob.wait_for_title("tarvi", PATIENCE_MS)) << "no window";
    pause(800); // the form is drawn and takes keys
    const qsizetype before_login = server.lines.size();
    const int form = fill_form(bob, server.address, "bob", "hunter22", false);
    ASSERT_TRUE(wait_for_question(bob, form, PATIENCE_MS));
    bob.key("Tab");
    bob.key("Return");
    ASSERT_TRUE(bob.wait_for_title(logged_in_title, PATIENCE_MS)) << "not logged in";
    const QString logged_in = server.wait_for("logged in as peer", PATIENCE_MS, before_login);
    ASSERT_FALSE(logged_in.isEmpty());
    const QString connection = logged_in.section(' ', 0, 1); // "connection N"

    // The voice room "Lounge" in the channel list, once it is drawn.
    const QRect lounge(36, 205, 60, 20);
    QElapsedTimer drawn;
    drawn.start();
    while (count_text(bob.display->grab(), lounge) <= 30 && drawn.elapsed() < PATIENCE_MS)
      pause(100);
    bob.click(65, 215);
    ASSERT_FALSE(
        server.wait_for(connection + " sent JoinVoice", PATIENCE_MS, before_login).isEmpty());
    pause(500); // the sound thread opens its devices
    bob.save("1_in_voice");

    const qsizetype seen = server.lines.size();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(bob.process.processId()), number), 0);
    ASSERT_TRUE(bob.process.waitForFinished(5000)) << "still running";
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(bob.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bob.process.exitCode(), 0);
    // The server's idle timeout is 15 s: a connection closed with its code goes at once.
    EXPECT_FALSE(server.wait_for(connection + " closed", 3000, seen).isEmpty())
        << server.lines.join("\n").toStdString();
  }
  scratch.setAutoRemove(!::testing::Test::HasFailure());
}

} // namespace
