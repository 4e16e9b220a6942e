// The whole way from the window's callbacks to the test server and back: sign up, trust the
// server on first visit, see the rooms, post a message and see it come back as a row, join the
// voice room and log out, with the real App, network task and QUIC on loopback.
#include "client/src/app/network_thread.h"
#include "client/src/app/settings_file.h"
#include "client/src/app/window_wiring.h"
#include "client/src/net/network_task.h"
#include "tests/client/qt_app.h"
#include "tests/client/session_harness.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

namespace app = tarvi_client::app;
using tarvi_client::net::testing::TestServer;

bool wait_for(const std::function<bool()>& done) {
  return QTest::qWaitFor(done, 10'000);
}

TEST(ChatWindow, SignUpTrustPostJoinAndLogOut) {
  tarvi_test::qt_app();
  TestServer server;
  QTemporaryDir settings_folder;
  const auto settings_path =
      std::filesystem::path(settings_folder.path().toStdString()) / "tarvi" / "client.toml";

  auto network = app::start_network(tarvi_client::net::run_network_task);
  ASSERT_TRUE(network) << network.error().text();
  app::WindowState window;
  auto events = network->take_events();
  ASSERT_TRUE(events);
  app::wire_window_and_pump(window, network->commands, std::move(*events),
                            {{}, std::nullopt, settings_path, app::settings_writer(false)});

  window.write_server_address(QString::fromStdString("https://" + server.address() + "/"));
  window.write_user_name("ada");
  window.write_password("long enough");
  window.write_sign_up_password("letmein");
  window.connect(true);
  EXPECT_TRUE(window.connecting());
  ASSERT_TRUE(wait_for([&] { return !window.pending_fingerprint().isEmpty(); }))
      << window.login_error().toStdString();
  EXPECT_EQ(window.pending_fingerprint().toStdString(), server.fingerprint().text());

  window.trust_server();
  ASSERT_TRUE(wait_for([&] { return window.logged_in(); }))
      << window.login_error().toStdString() << "\n"
      << [&] {
           std::string all;
           for (const auto& line : server.lines())
             all += line + "\n";
           return all;
         }();
  EXPECT_EQ(window.server_name().toStdString(), server.address());
  EXPECT_EQ(window.account_name(), "ada");
  EXPECT_EQ(window.password(), "");
  ASSERT_EQ(window.channels()->count(), 1u);
  EXPECT_EQ(window.channels()->row(0).name, "general");
  ASSERT_EQ(window.voice_channels()->count(), 1u);
  EXPECT_EQ(window.voice_channels()->row(0).name, "Lounge");
  ASSERT_TRUE(wait_for([&] { return window.messages_loaded(); }));

  EXPECT_TRUE(window.post_message("  hello **world**\r\n"));
  ASSERT_TRUE(wait_for([&] { return window.messages()->count() == 1; }));
  EXPECT_EQ(window.messages()->row(0).text, "<p>hello <b>world</b></p>");
  EXPECT_EQ(window.messages()->row(0).author, "ada");
  EXPECT_TRUE(window.messages()->row(0).header);

  window.join_voice(0);
  ASSERT_TRUE(wait_for([&] { return window.voice_channel_name() == "Lounge"; }));
  EXPECT_TRUE(window.voice_channels()->row(0).joined);
  ASSERT_EQ(window.voice_channels()->row(0).members->count(), 1u);
  EXPECT_EQ(window.voice_channels()->row(0).members->row(0).name, "ada");

  window.log_out();
  EXPECT_FALSE(window.logged_in());
  EXPECT_EQ(window.login_error(), "");

  // The next start finds the server trusted and the last log-in filled in.
  const app::Settings saved = app::load_settings(settings_path).settings;
  EXPECT_EQ(saved.address, server.address());
  EXPECT_EQ(saved.name, "ada");
  EXPECT_EQ(saved.servers.at(server.address()), server.fingerprint().text());
  network->shut_down();
}

} // namespace
