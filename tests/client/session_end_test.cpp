// A server that misbehaves or goes away ends the session with the user's words, and the
// network task then waits for the next Connect without reconnecting by itself.
#include "tests/client/session_harness.h"

namespace tarvi_client::net::testing {
namespace {

// After an end, the task is idle: it did not connect again by itself, and a new Connect to a
// good server logs in.
void expect_idle_and_usable(TestClient& client, TestServer& bad) {
  EXPECT_FALSE(client.next(600ms));
  auto lines = bad.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](auto& l) { return l.find("opened the stream") != std::string::npos; }),
            1);
  TestServer good;
  EXPECT_TRUE(client.log_in(good, sign_up("carol")));
}

TEST(SessionEnd, MisbehavingServers) {
  struct Case {
    const char* mode;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"close:closed for maintenance..",
       "The server ended the connection: closed for maintenance."},
      {"close:", "The server ended the connection."},
      {"garbage", "The server makes no sense: a message makes no sense."},
      {"oversized", "The server makes no sense: a message of 1048577 bytes is too long."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TestServer server({"--sign-up-password", "letmein", "--misbehave", c.mode});
    TestClient client;
    client.connect(server.address(), sign_up("alice"), server.fingerprint());
    EXPECT_EQ(client.ended(), c.text);
    expect_idle_and_usable(client, server);
  }
}

TEST(SessionEnd, LogOutEndsAStalledSession) {
  TestServer server({"--sign-up-password", "letmein", "--misbehave", "stall"});
  TestClient client;
  client.connect(server.address(), sign_up("alice"), server.fingerprint());
  ASSERT_TRUE(server.saw("SignUp", 5s));
  EXPECT_FALSE(client.next(300ms));
  client.send(app::Command::LogOut{});
  ASSERT_TRUE(server.saw("closed", 5s));
  EXPECT_FALSE(client.next(300ms)); // success: no text
}

TEST(SessionEnd, AServerThatVanishesIsLost) {
  // No close comes: the idle timeout ends it, 15 s after the keep-alive that went unanswered.
  TestServer server;
  TestClient client;
  ASSERT_TRUE(client.log_in(server, sign_up("alice")));
  server.vanish();
  EXPECT_EQ(client.ended(40s), "The connection to the server was lost.");
  EXPECT_FALSE(client.next(600ms));
}

} // namespace
} // namespace tarvi_client::net::testing
