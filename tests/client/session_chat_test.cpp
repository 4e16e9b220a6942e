// Chat and voice rooms through two real clients on one test server.
#include "tests/client/session_harness.h"

namespace tarvi_client::net::testing {
namespace {

using tarvi_common::wire::Refusal;

// Both clients log in before the first Post, since bob is to receive it as a live message. The two
// refused Posts at the end check that a refusal leaves the session running: each one gets its own
// answer.
TEST(SessionChat, PostsReachTheOtherClient) {
  TestServer server;
  TestClient alice, bob;
  ASSERT_TRUE(alice.log_in(server, sign_up("alice")));
  ASSERT_TRUE(bob.log_in(server, sign_up("bob")));
  // Trust and Connect mean nothing to a running session.
  alice.send(app::Command::Trust{});
  alice.send(app::Command::Connect{});
  alice.send(app::Command::Send{ClientMessage::Post{1, "hello **bob**"}});
  auto posted = bob.next_server<ServerMessage::Posted>();
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->message.text, "hello **bob**");
  EXPECT_EQ(posted->message.author.name, "alice");
  EXPECT_EQ(posted->message.room, 1);
  // The author sees its own post only as it comes back.
  EXPECT_TRUE(alice.next_server<ServerMessage::Posted>());

  // The text is 4001 characters long and comes back as PostRefused, not as an end of the session,
  // so alice can go on to the next Post.
  alice.send(app::Command::Send{ClientMessage::Post{1, std::string(4001, 'x')}});
  auto refused = alice.next_server<ServerMessage::PostRefused>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->refusal, Refusal::BadMessage);
  // Room 2 is the harness's voice room, "Lounge". A Post there gets the refusal for a channel that
  // doesn't exist.
  alice.send(app::Command::Send{ClientMessage::Post{2, "to the voice room"}});
  EXPECT_EQ(alice.next_server<ServerMessage::PostRefused>()->refusal, Refusal::NoSuchChannel);
}

TEST(SessionChat, HistoryPagesBackThroughAThousandMessages) {
  TestServer server;
  TestClient client;
  ASSERT_TRUE(client.log_in(server, sign_up("alice")));
  // All the Posts go out before any answer is read, so the order checked below is that of a full
  // backlog and not of one message at a time.
  for (int i = 0; i < 1000; ++i)
    client.send(app::Command::Send{ClientMessage::Post{1, "message " + std::to_string(i)}});
  std::optional<ServerMessage::Posted> last;
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(last = client.next_server<ServerMessage::Posted>()) << i;
  EXPECT_EQ(last->message.text, "message 999"); // in order

  std::vector<std::string> seen;
  // Empty on the first fetch, which then starts at the newest message. Later it holds the id of
  // the oldest message seen so far.
  std::optional<int64_t> before;
  for (bool more = true; more;) {
    client.send(app::Command::Send{ClientMessage::FetchHistory{1, before}});
    auto page = client.next_server<ServerMessage::History>();
    ASSERT_TRUE(page);
    // An empty page would leave front() below with nothing to refer to.
    ASSERT_FALSE(page->messages.empty());
    // A page runs from oldest to newest. Walking each one backwards makes seen run from "message
    // 999" down to "message 0" across all pages.
    for (auto it = page->messages.rbegin(); it != page->messages.rend(); ++it)
      seen.push_back(it->text);
    // The next page must stop short of this id. Were the message itself sent again, seen would
    // grow past 1000 entries.
    before = page->messages.front().id;
    more = page->more;
  }
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_EQ(seen.front(), "message 999");
  EXPECT_EQ(seen.back(), "message 0");
}

TEST(SessionChat, VoiceRoomMembershipReachesEveryone) {
  TestServer server;
  TestClient alice, bob;
  auto a = alice.log_in(server, sign_up("alice"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(bob.log_in(server, sign_up("bob")));

  // Room 1 is the text room. Joining it by voice is answered with Denied, where a bad Post gets
  // PostRefused.
  alice.send(app::Command::Send{ClientMessage::JoinVoice{1, false, false}});
  EXPECT_EQ(alice.next_server<ServerMessage::Denied>()->refusal, Refusal::NoSuchChannel);

  alice.send(app::Command::Send{ClientMessage::JoinVoice{2, true, false}});
  // The one who joins gets the update as well as the others. Reading it from both queues also
  // means that bob's next MemberUpdate below is the one from VoiceState.
  for (auto* client : {&alice, &bob}) {
    auto update = client->next_server<ServerMessage::MemberUpdate>();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->member.peer, a->my_peer);
    EXPECT_EQ(update->member.room, 2);
    EXPECT_TRUE(update->member.muted);
  }
  alice.send(app::Command::Send{ClientMessage::VoiceState{true, true}});
  EXPECT_TRUE(bob.next_server<ServerMessage::MemberUpdate>()->member.deafened);
  alice.send(app::Command::Send{ClientMessage::LeaveVoice{}});
  EXPECT_EQ(bob.next_server<ServerMessage::MemberLeft>()->peer, a->my_peer);

  alice.send(app::Command::Send{ClientMessage::JoinVoice{2, false, false}});
  // Waiting for bob's update makes sure that alice is in the room before she logs out. The
  // MemberLeft that follows then comes from the log-out alone, without a LeaveVoice.
  ASSERT_TRUE(bob.next_server<ServerMessage::MemberUpdate>());
  alice.send(app::Command::LogOut{});
  EXPECT_EQ(bob.next_server<ServerMessage::MemberLeft>()->peer, a->my_peer);
}

} // namespace
} // namespace tarvi_client::net::testing
