// Log-in and sign-up against the real test server, and every refusal in the user's words.
#include "tests/client/session_harness.h"

namespace tarvi_client::net::testing {
namespace {

using tarvi_common::wire::Refusal;

// The same account must come back on the second log-in, shown by an equal id. The two rooms, with
// "Lounge" second, are those the harness writes to rooms.toml.
TEST(SessionLogIn, SignUpThenLogInAgain) {
  TestServer server;
  TestClient client;
  auto made = client.log_in(server, sign_up("alice"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->me.name, "alice");
  EXPECT_NE(made->my_peer, 0);
  ASSERT_EQ(made->rooms.size(), 2u);
  EXPECT_EQ(made->rooms[1].name, "Lounge");
  client.send(app::Command::LogOut{});
  EXPECT_FALSE(client.next(300ms)); // logging out shows nothing

  auto again = client.log_in(server, log_in("alice"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->me.id, made->me.id);
}

// Each case has a server of its own, so accounts and failed attempts don't carry over from one
// case to the next.
TEST(SessionLogIn, RefusalsEndTheSessionWithTheirText) {
  struct Case {
    const char* what;
    std::vector<std::string> server_args;
    std::vector<ClientMessage> before; // hellos of earlier sessions, each answered
    ClientMessage hello;
    Refusal refusal;
  };
  // Cases with other arguments leave out the sign-up password. Even an empty list replaces the
  // harness's default arguments, and such a server answers a sign-up with NoNewAccounts.
  const std::vector<std::string> open = {"--sign-up-password", "letmein"};
  // "Alice" after "alice" shows that names differing only in case collide. In the case of too many
  // attempts, five wrong passwords come first, and then even the right one is refused.
  const std::vector<Case> cases = {
      {"bad name", open, {}, sign_up("a"), Refusal::BadName},
      {"bad password",
       open,
       {},
       ClientMessage::SignUp{"alice", "short", "letmein"},
       Refusal::BadPassword},
      {"wrong sign-up password",
       open,
       {},
       sign_up("alice", "let me in"),
       Refusal::WrongSignUpPassword},
      {"no new accounts", {}, {}, sign_up("alice"), Refusal::NoNewAccounts},
      {"name taken", open, {sign_up("alice")}, sign_up("Alice"), Refusal::NameTaken},
      {"wrong log-in",
       open,
       {sign_up("alice")},
       log_in("alice", "wrong horse"),
       Refusal::WrongLogIn},
      {"too many attempts",
       open,
       {sign_up("alice"), log_in("alice", "x1xxxxxx"), log_in("alice", "x2xxxxxx"),
        log_in("alice", "x3xxxxxx"), log_in("alice", "x4xxxxxx"), log_in("alice", "x5xxxxxx")},
       log_in("alice"),
       Refusal::TooManyAttempts},
      {"server error", {"--misbehave", "refuse:10"}, {}, sign_up("alice"), Refusal::ServerError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server(c.server_args);
    TestClient client;
    for (const auto& hello : c.before) {
      client.connect(server.address(), hello, server.fingerprint());
      // The first event is enough, be it a Welcome or an Ended: it shows that the server has dealt
      // with this hello before the next one goes out.
      auto event = client.next();
      ASSERT_TRUE(event);
      client.send(app::Command::LogOut{});
    }
    // Empties the queue until 200 ms pass in silence. A server message left over from an earlier
    // session would otherwise be what ended_at_once() sees first.
    while (client.next(200ms)) {
    }
    client.connect(server.address(), c.hello, server.fingerprint());
    // The Refused message itself never reaches the UI.
    EXPECT_EQ(client.ended_at_once(), tarvi_common::wire::display_text(c.refusal));
  }
}

// The first client stays logged in to the end of the test and so holds the only place.
TEST(SessionLogIn, AFullServerRefuses) {
  TestServer server({"--sign-up-password", "letmein", "--capacity", "1"});
  TestClient first, second;
  ASSERT_TRUE(first.log_in(server, sign_up("alice")));
  second.connect(server.address(), sign_up("bob"), server.fingerprint());
  EXPECT_EQ(second.ended_at_once(), "The server is full.");
}

} // namespace
} // namespace tarvi_client::net::testing
