// Text posted into a connection whose server has gone silent: the real App and handlers with
// the real network task against the real test server. The server is stopped (SIGSTOP), so it
// neither posts nor refuses what comes; when the connection is lost, the log-in page says the
// message wasn't sent, and after the next log-in to the same server it is back in its room's
// composer. A message the server did answer is not given back.
#include "client/src/app/event_applier.h"
#include "client/src/app/window_wiring.h"
#include "tests/client/app_fixture.h"
#include "tests/client/qt_app.h"
#include "tests/client/session_harness.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tarvi_client::net::testing {
namespace {

namespace app = tarvi_client::app;

// The window object and App as the program wires them, with the network task on a thread of
// its own; events are applied on this thread, the UI thread, by pump().
class WiredClient {
public:
  explicit WiredClient(app::Settings settings) {
    tarvi_test::qt_app();
    auto [command_sender, command_receiver] = app::make_queue<app::Command>();
    auto [event_sender, event_receiver] = app::make_queue<app::Event>();
    events_.emplace(std::move(event_receiver));
    asio::co_spawn(runtime_, run_network_task(std::move(command_receiver), std::move(event_sender)),
                   asio::detached);
    thread_ = std::thread([this] { runtime_.run(); });
    commands_.emplace(command_sender);
    app::StartSettings start{
        std::move(settings), std::nullopt, "/nowhere/client.toml",
        [](const std::filesystem::path&, const app::Settings&) -> tarvi::Result<> { return {}; }};
    cell = app::wire_window(window, std::move(command_sender), std::move(start));
  }
  ~WiredClient() {
    commands_->send(app::Command::LogOut{});
    commands_->send(app::Command::Quit{});
    commands_.reset();
    cell.reset();
    thread_.join();
  }

  // Applies events as they come until `done` holds; false after `timeout`.
  template <typename Done> bool pump(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      QCoreApplication::processEvents();
      auto polled = events_->try_receive();
      if (auto* event = std::get_if<0>(&polled))
        app::apply_net_event(*cell->borrow(), std::move(*event));
      else
        std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void log_in(const std::string& address, bool sign_up) {
    window.write_server_address(QString::fromStdString(address));
    window.write_user_name("ada");
    window.write_password("correct horse");
    window.write_sign_up_password("letmein");
    window.connect(sign_up);
  }

  app::WindowState window;
  std::shared_ptr<app::AppCell> cell;

private:
  asio::io_context runtime_;
  std::optional<app::CommandSender> commands_;
  std::optional<app::EventReceiver> events_;
  std::thread thread_;
};

TEST(UnsentPosts, TextTheSilentServerNeverAnsweredComesBackAfterTheNextLogIn) {
  // Outside the servers' own folders, which go with each of them.
  struct StateDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("tarvi-unsent-state-" + std::to_string(::getpid()));
    StateDir() { std::filesystem::remove_all(path); }
    ~StateDir() { std::filesystem::remove_all(path); }
  } state_dir;
  const std::filesystem::path& state = state_dir.path;
  auto server = std::make_unique<TestServer>(
      std::vector<std::string>{"--sign-up-password", "letmein", "--state", state.string()});
  const std::string address = server->address();
  app::Settings settings;
  settings.servers[address] = server->fingerprint().text();
  WiredClient client(settings);

  client.log_in(address, true);
  ASSERT_TRUE(client.pump([&] { return client.window.logged_in(); }, 10s))
      << client.window.login_error().toStdString();
  // Answered: posted back to its author.
  ASSERT_TRUE(client.window.post_message("heard"));
  ASSERT_TRUE(client.pump([&] { return client.cell->borrow()->model->unanswered.empty(); }, 10s));

  server->freeze();
  ASSERT_TRUE(client.window.post_message("into the void"));
  ASSERT_TRUE(client.window.post_message("and again"));
  ASSERT_TRUE(client.pump([&] { return !client.window.logged_in(); }, 40s)) << "still logged in";
  EXPECT_EQ(client.window.login_error().toStdString(),
            "The connection to the server was lost. Your last 2 messages weren't sent; they "
            "will be back in the composer when you log in again.");

  // The same server again, at the same address with the same certificate.
  server->vanish();
  server.reset();
  server = std::make_unique<TestServer>(std::vector<std::string>{
      "--sign-up-password", "letmein", "--state", state.string(), "--listen", address});
  ASSERT_EQ(server->address(), address);
  client.log_in(address, false);
  ASSERT_TRUE(client.pump([&] { return client.window.logged_in(); }, 10s))
      << client.window.login_error().toStdString();
  EXPECT_EQ(client.window.composer_text().toStdString(), "into the void\nand again");
  EXPECT_EQ(client.window.composer_notice().toStdString(),
            "Your messages weren't sent: the connection was lost before the server answered.");
  EXPECT_EQ(client.window.selected_channel(), 0);
  EXPECT_TRUE(client.cell->borrow()->unsent_posts.empty()); // given back once
}

} // namespace
} // namespace tarvi_client::net::testing

namespace tarvi_test {
namespace {

// The same through App's events alone, for what depends on the rooms and the answers.
class KeptPosts : public AppFixture {
protected:
  void lose_connection() { apply(Event::Ended{"The connection to the server was lost."}); }
  std::vector<wire::Room> rooms{text_room(1, "general"), text_room(2, "random"),
                                voice_room(3, "Lounge")};
};

TEST_F(KeptPosts, OnlyUnansweredTextComesBackAndInItsOwnRoom) {
  log_in(rooms);
  window.select_room(1);
  ASSERT_TRUE(window.post_message("posted"));
  ASSERT_TRUE(window.post_message("refused"));
  ASSERT_TRUE(window.post_message("lost in random"));
  window.select_room(0);
  ASSERT_TRUE(window.post_message("lost in general"));
  // Someone else's message with the same text answers nothing of ours.
  server(wire::ServerMessage::Posted{chat(7, 2, 0, "lost in random", {20, "bob"})});
  server(wire::ServerMessage::Posted{chat(8, 2, 0, "posted")});
  server(wire::ServerMessage::PostRefused{2, "refused", wire::Refusal::BadMessage});
  window.write_composer_text({});
  lose_connection();
  EXPECT_FALSE(window.logged_in());
  EXPECT_EQ(window.login_error().toStdString(),
            "The connection to the server was lost. Your last 2 messages weren't sent; they "
            "will be back in the composer when you log in again.");

  // The room of the oldest comes first after the next log-in; the other's text waits for its
  // room to be chosen, and joins what the user has typed there meanwhile.
  log_in(rooms);
  EXPECT_EQ(window.selected_channel(), 1);
  EXPECT_EQ(window.composer_text().toStdString(), "lost in random");
  EXPECT_EQ(window.composer_notice().toStdString(),
            "Your message wasn't sent: the connection was lost before the server answered.");
  window.write_composer_text("typed meanwhile");
  window.select_room(0);
  EXPECT_EQ(window.composer_text().toStdString(), "lost in general\ntyped meanwhile");
  EXPECT_TRUE(state().unsent_posts.empty());
}

TEST_F(KeptPosts, AnotherServerOrAPlainLogOutGivesNothingBack) {
  log_in(rooms);
  ASSERT_TRUE(window.post_message("for host"));
  lose_connection();

  // Another server: nothing of host's.
  window.write_server_address("elsewhere");
  window.connect(false);
  server(wire::ServerMessage::Welcome{{10, "ada"}, 1, rooms, {}});
  EXPECT_TRUE(window.composer_text().isEmpty());
  // A log-out keeps nothing: the connection was alive and took what was sent.
  ASSERT_TRUE(window.post_message("for elsewhere"));
  window.log_out();
  EXPECT_TRUE(window.login_error().isEmpty());

  log_in(rooms);
  EXPECT_EQ(window.composer_text().toStdString(), "for host");
  EXPECT_EQ(state().unsent_posts.size(), 0u);
}

} // namespace
} // namespace tarvi_test
