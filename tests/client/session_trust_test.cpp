// Trust on first use against the real test server: the password leaves only for a server the
// user knows or has just accepted.
#include "tests/client/session_harness.h"

namespace tarvi_client::net::testing {
namespace {

TEST(SessionTrust, FirstVisitWaitsForTrustBeforeAnyWord) {
  TestServer server;
  TestClient client;
  client.connect(server.address(), sign_up("alice"));
  auto event = client.next();
  ASSERT_TRUE(event);
  auto* first = std::get_if<app::Event::FirstVisit>(&event->value);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->fingerprint, server.fingerprint());

  // Commands other than Trust are lost meanwhile, and nothing reaches the server's stream.
  client.send(app::Command::Send{ClientMessage::Post{1, "too early"}});
  EXPECT_FALSE(server.saw("opened the stream", 300ms));

  client.send(app::Command::Trust{});
  auto welcome = client.next_server<ServerMessage::Welcome>();
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->me.name, "alice");
  // The hello was the first message: no Post came before it. (The server's notes may come a
  // moment after its answer.)
  ASSERT_TRUE(server.saw("SignUp", 2s));
  auto lines = server.lines();
  auto hello = std::find_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.find("SignUp") != std::string::npos; });
  ASSERT_NE(hello, lines.end());
  EXPECT_TRUE(std::none_of(lines.begin(), hello,
                           [](auto& l) { return l.find("Post") != std::string::npos; }));
  EXPECT_FALSE(server.saw("Post", 200ms));
}

TEST(SessionTrust, LogOutAtTheFirstVisitSaysNothing) {
  TestServer server;
  TestClient client;
  client.connect(server.address(), sign_up("alice"));
  auto event = client.next();
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<app::Event::FirstVisit>(event->value));
  client.send(app::Command::LogOut{});
  EXPECT_FALSE(client.next(500ms)); // no Event::Ended
  EXPECT_FALSE(server.saw("opened the stream"));
  // The task is idle again: a new connect with the now known fingerprint logs in.
  EXPECT_TRUE(client.log_in(server, sign_up("alice")));
}

TEST(SessionTrust, AnotherFingerprintEndsBeforeThePasswordIsSent) {
  TestServer server;
  TestClient client;
  auto known = server.fingerprint();
  known.bytes[31] ^= 1;
  client.connect(server.address(), sign_up("alice"), known);
  EXPECT_EQ(client.ended(),
            "The server at " + server.address() +
                " isn't the one you know: someone may be posing as it. Your password wasn't "
                "sent. If its owner says it was set up anew, remove it from tarvi's settings "
                "file. It now has the fingerprint " +
                server.fingerprint().text() + ".");
  EXPECT_FALSE(server.saw("opened the stream", 300ms));
  EXPECT_FALSE(server.saw("SignUp"));
}

TEST(SessionTrust, KnownFingerprintLogsInWithoutAsking) {
  TestServer server;
  TestClient client;
  client.connect(server.address(), sign_up("alice"), server.fingerprint());
  auto event = client.next();
  ASSERT_TRUE(event);
  auto* message = std::get_if<app::Event::Server>(&event->value);
  ASSERT_NE(message, nullptr) << "kind " << event->value.index();
  EXPECT_TRUE(std::holds_alternative<ServerMessage::Welcome>(message->message.value));
}

TEST(SessionTrust, ServerClosingDuringTheFirstVisitEndsTheSession) {
  std::optional<TestServer> server(std::in_place);
  TestClient client;
  client.connect(server->address(), sign_up("alice"));
  auto event = client.next();
  ASSERT_TRUE(event);
  ASSERT_TRUE(std::holds_alternative<app::Event::FirstVisit>(event->value));
  server.reset(); // SIGTERM: the server closes its connections as it ends
  EXPECT_EQ(client.ended(), "The server ended the connection.");
}

} // namespace
} // namespace tarvi_client::net::testing
