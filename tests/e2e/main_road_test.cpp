// The main road as a person walks it, on the real programs: the test server and two clients,
// each on an X server of its own, driven through their windows with synthesized pointer and
// keys. One client makes an account with the sign-up password, the other logs in to an
// account the server already has; both accept the server's fingerprint and see the rooms; a
// message typed in one window shows in the other; closing a window ends its program at once.
// Every step leaves a picture of both screens under the build folder.
#include "tests/e2e/whole_programs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace tarvi_test::programs;

TEST(MainRoad, TwoClientsLogInTrustTheServerSeeTheRoomsAndChat) {
  qt();
  QTemporaryDir scratch(BUILD + "/e2e-main-road-XXXXXX");
  ASSERT_TRUE(scratch.isValid());
  // Kept for a look at the programs' output when something failed.
  scratch.setAutoRemove(false);
  Server server(scratch.path());
  ASSERT_FALSE(server.address.isEmpty()) << "the test server did not start";

  Client ada("ada", scratch.path(), "main_road");
  Client bob("bob", scratch.path(), "main_road");
  ASSERT_TRUE(ada.display && bob.display) << "Xvfb did not start";
  for (Client* c : {&ada, &bob}) {
    ASSERT_TRUE(c->wait_for_title("tarvi", 20000)) << "no window";
    EXPECT_EQ(c->window.title, "tarvi");
    EXPECT_TRUE(c->drawn_through_glx()) << "Qt does not draw with OpenGL as a user's would";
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
