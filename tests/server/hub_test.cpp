// The test server's protocol logic, without a network: answers, refusals, rooms and voice.
#include "tests/server/hub.h"
#include "tests/server/rooms_config.h"

#include <gtest/gtest.h>

namespace tarvi_test_server {
namespace {

using namespace tarvi_common::wire;
using Clock = Hub::Clock;

// A hub with one text room (1), one voice room (2) and the sign-up password "letmein".
struct HubFixture : ::testing::Test {
  // Fills in whatever the test left out, so a hub without a sign-up password cannot be made
  // through here. The store has no file, which keeps tests apart, and one hash iteration keeps
  // them quick.
  Hub make(HubConfig config = {}) {
    if (config.rooms.empty())
      config.rooms = default_rooms();
    if (!config.sign_up_password)
      config.sign_up_password = "letmein";
    return Hub(std::move(config), *AccountStore::open(std::nullopt, 1));
  }
  // Picks out the messages for one connection in order. SendBytes and CloseConnection are dropped,
  // so tests of those look at the actions themselves.
  static std::vector<ServerMessage> to(const std::vector<Action>& actions, ConnectionId id) {
    std::vector<ServerMessage> out;
    for (const auto& a : actions)
      if (auto* s = std::get_if<SendMessage>(&a); s && s->to == id)
        out.push_back(s->message);
    return out;
  }
  // Gives nothing unless the one and only message is a Refused. A Welcome therefore also yields
  // nullopt, which is how a test can tell that a hello was accepted.
  static std::optional<Refusal> refusal(const std::vector<Action>& actions, ConnectionId id) {
    auto messages = to(actions, id);
    if (messages.size() == 1)
      if (auto* r = std::get_if<ServerMessage::Refused>(&messages[0].value))
        return r->refusal;
    return std::nullopt;
  }
  static ServerMessage::Welcome welcome(const std::vector<Action>& actions, ConnectionId id) {
    auto messages = to(actions, id);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // caller goes on with an empty Welcome.
    EXPECT_FALSE(messages.empty());
    auto* w = messages.empty() ? nullptr : std::get_if<ServerMessage::Welcome>(&messages[0].value);
    EXPECT_NE(w, nullptr);
    return w ? *w : ServerMessage::Welcome{};
  }
  std::vector<Action> send(Hub& hub, ConnectionId id, ClientMessage m) {
    // The fixed 1000 is the time that the posts test expects to find in its messages.
    return hub.on_message(id, m, now, 1000);
  }
  // The refusal of a hello on a connection of its own.
  std::optional<Refusal> refused(Hub& hub, ClientMessage hello) {
    // Each hello needs a fresh connection: on one already logged in, the hub would treat it as a
    // request and not answer with Refused. Ids start at 101, clear of the small ones the tests
    // choose themselves.
    ConnectionId id = ++last_id;
    return refusal(send(hub, id, std::move(hello)), id);
  }
  ServerMessage::Welcome welcomed(Hub& hub, ClientMessage hello) {
    ConnectionId id = ++last_id;
    return welcome(send(hub, id, std::move(hello)), id);
  }
  ConnectionId last_id = 100;
  // Read once for each test and moved only by hand, so no attempt window runs out because a test
  // is slow.
  Clock::time_point now = Clock::now();
};

// The last field matches the sign-up password that make fills in.
const ClientMessage::SignUp alice{"alice", "correct horse", "letmein"};

TEST_F(HubFixture, HelloRefusals) {
  struct Case {
    const char* what;
    ClientMessage hello;
    Refusal expected;
  };
  // Each case breaks a single rule and meets those checked before it, so the expected refusal can
  // come from one check only. The short name, for one, carries the right sign-up password, which
  // hello tests first.
  const std::vector<Case> cases = {
      {"short name", ClientMessage::SignUp{"a", "correct horse", "letmein"}, Refusal::BadName},
      {"name with a space", ClientMessage::SignUp{"al ice", "correct horse", "letmein"},
       Refusal::BadName},
      {"33-letter name", ClientMessage::SignUp{std::string(33, 'a'), "correct horse", "letmein"},
       Refusal::BadName},
      {"short password", ClientMessage::SignUp{"bob", "1234567", "letmein"}, Refusal::BadPassword},
      {"long password", ClientMessage::SignUp{"bob", std::string(257, 'x'), "letmein"},
       Refusal::BadPassword},
      {"wrong sign-up password", ClientMessage::SignUp{"bob", "correct horse", "letmein!"},
       Refusal::WrongSignUpPassword},
      {"taken name, other case", ClientMessage::SignUp{"ALICE", "correct horse", "letmein"},
       Refusal::NameTaken},
      {"wrong password", ClientMessage::LogIn{"alice", "wrong horse"}, Refusal::WrongLogIn},
      {"unknown name", ClientMessage::LogIn{"nobody", "correct horse"}, Refusal::WrongLogIn},
      {"a post before logging in", ClientMessage::Post{1, "hi"}, Refusal::ServerError},
  };
  Hub hub = make();
  // alice has to exist before the loop, or the taken name would be free and the wrong password
  // would only test an unknown name.
  ASSERT_EQ(welcome(send(hub, 1, alice), 1).me.name, "alice");
  for (const auto& c : cases)
    EXPECT_EQ(refused(hub, c.hello), c.expected) << c.what;
  // A password of 8 characters that are not ASCII passes: lengths count characters.
  EXPECT_FALSE(refused(hub, ClientMessage::SignUp{"bob", "ääääääää", "letmein"}));
}

TEST_F(HubFixture, NoSignUpPasswordTakesNoNewAccounts) {
  // Built without make, which would put the missing sign-up password back.
  HubConfig config;
  config.rooms = default_rooms();
  Hub hub(std::move(config), *AccountStore::open(std::nullopt, 1));
  EXPECT_EQ(refusal(hub.on_message(1, alice, now, 0), 1), Refusal::NoNewAccounts);
}

TEST_F(HubFixture, CapacityAndRefuseModeAndStall) {
  HubConfig full;
  // With one place, alice's first connection fills the hub, although the second log-in is for the
  // same account: connections are counted, not names.
  full.capacity = 1;
  Hub hub = make(std::move(full));
  welcome(send(hub, 1, alice), 1);
  EXPECT_EQ(refusal(send(hub, 2, ClientMessage::LogIn{"alice", "correct horse"}), 2),
            Refusal::ServerFull);
  // Closing connection 1 frees its place. Connection 2 was refused and never logged in, so it
  // takes none and connection 3 gets in.
  hub.on_closed(1);
  welcome(send(hub, 3, ClientMessage::LogIn{"alice", "correct horse"}), 3);

  HubConfig refusing;
  refusing.misbehaviour = *parse_misbehaviour("refuse:10");
  Hub refuser = make(std::move(refusing));
  // The sign-up is valid in itself, so the refusal can only come from the mode.
  EXPECT_EQ(refusal(send(refuser, 1, alice), 1), Refusal::ServerError);

  HubConfig stalling;
  stalling.misbehaviour = *parse_misbehaviour("stall");
  Hub staller = make(std::move(stalling));
  // Stalling means no action at all: neither an answer nor a close.
  EXPECT_TRUE(send(staller, 1, alice).empty());
}

TEST_F(HubFixture, TooManyFailedLogInsLockTheNameForAWhile) {
  Hub hub = make();
  welcome(send(hub, 1, alice), 1);
  // The fifth guess still gets WrongLogIn, because the hub counts the earlier failures, four by
  // then, before it adds the new one.
  for (size_t i = 0; i < Hub::ATTEMPT_LIMIT; ++i)
    EXPECT_EQ(refused(hub, ClientMessage::LogIn{"alice", "guess"}), Refusal::WrongLogIn);
  // Even the right password is refused now, and another name is not affected.
  EXPECT_EQ(refused(hub, ClientMessage::LogIn{"Alice", "correct horse"}), Refusal::TooManyAttempts);
  // bob has no account here, yet gets the ordinary answer, since failures are counted by name.
  EXPECT_EQ(refused(hub, ClientMessage::LogIn{"bob", "guess"}), Refusal::WrongLogIn);
  // Moves the clock by exactly the window. The hub drops failures whose age equals it, so this is
  // the earliest moment at which the name is free again.
  now += Hub::ATTEMPT_WINDOW;
  welcomed(hub, ClientMessage::LogIn{"alice", "correct horse"});
}

TEST_F(HubFixture, PostsReachEveryoneAndBadOnesAreRefused) {
  Hub hub = make();
  welcome(send(hub, 1, alice), 1);
  welcome(send(hub, 2, ClientMessage::SignUp{"bob", "correct horse", "letmein"}), 2);
  auto posted = send(hub, 1, ClientMessage::Post{1, "hello *bob*"});
  // The author, connection 1, receives its own post just as bob does.
  for (ConnectionId id : {1, 2}) {
    auto messages = to(posted, id);
    ASSERT_EQ(messages.size(), 1u);
    auto* p = std::get_if<ServerMessage::Posted>(&messages[0].value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->message.text, "hello *bob*");
    EXPECT_EQ(p->message.author.name, "alice");
    EXPECT_EQ(p->message.room, 1);
    EXPECT_EQ(p->message.time, 1000);
  }
  struct Case {
    ClientMessage::Post post;
    Refusal expected;
  };
  // The voice room 2 exists but takes no text, so it is refused in the same way as room 99, which
  // does not exist.
  for (const auto& c : std::vector<Case>{{{1, ""}, Refusal::BadMessage},
                                         {{1, " \n\t"}, Refusal::BadMessage},
                                         {{1, std::string(4001, 'x')}, Refusal::BadMessage},
                                         {{2, "to a voice room"}, Refusal::NoSuchChannel},
                                         {{99, "nowhere"}, Refusal::NoSuchChannel}}) {
    auto out = send(hub, 1, c.post);
    // One action in all shows that bob hears nothing of a refused post.
    ASSERT_EQ(out.size(), 1u);
    auto answers = to(out, 1);
    auto* r = std::get_if<ServerMessage::PostRefused>(&answers.at(0).value);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refusal, c.expected);
    EXPECT_EQ(r->room, c.post.room);
  }
  // 4000 characters are the most a post may hold: this one reaches bob, while 4001 were refused
  // above.
  EXPECT_EQ(to(send(hub, 1, ClientMessage::Post{1, std::string(4000, 'x')}), 2).size(), 1u);
}

TEST_F(HubFixture, HistoryPagesBackThroughEveryMessage) {
  Hub hub = make();
  welcome(send(hub, 1, alice), 1);
  // The room is otherwise empty, so message i gets id i + 1 and the ids run from 1 to 1000.
  for (int i = 0; i < 1000; ++i)
    send(hub, 1, ClientMessage::Post{1, "message " + std::to_string(i)});
  std::vector<std::string> seen;
  std::optional<int64_t> before;
  // Takes 20 pages of 50: the first holds ids 951 to 1000, the next is asked for with before 951,
  // and the last holds 1 to 50. That page is full and still has to say that nothing is left, or
  // the next round would fail on an empty page.
  for (bool more = true; more;) {
    auto out = to(send(hub, 1, ClientMessage::FetchHistory{1, before}), 1);
    ASSERT_EQ(out.size(), 1u);
    auto& h = std::get<ServerMessage::History>(out[0].value);
    ASSERT_FALSE(h.messages.empty());
    ASSERT_LE(h.messages.size(), ChatHistory::PAGE);
    EXPECT_TRUE(std::is_sorted(h.messages.begin(), h.messages.end(),
                               [](auto& a, auto& b) { return a.id < b.id; }));
    // A page is oldest first while the pages go back in time, so each is read in reverse to give
    // one run from newest to oldest.
    for (auto it = h.messages.rbegin(); it != h.messages.rend(); ++it)
      seen.push_back(it->text);
    // before itself is left out of the answer, so the oldest id seen can be passed on without any
    // message coming twice.
    before = h.messages.front().id;
    more = h.more;
  }
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_EQ(seen.front(), "message 999");
  EXPECT_EQ(seen.back(), "message 0");
  // Nothing was ever posted under room 7, and the answer is still a History, only an empty one.
  auto empty = to(send(hub, 1, ClientMessage::FetchHistory{7, std::nullopt}), 1);
  EXPECT_TRUE(std::get<ServerMessage::History>(empty.at(0).value).messages.empty());
}

TEST_F(HubFixture, VoiceMembershipIsToldToEveryone) {
  Hub hub = make();
  auto a = welcome(send(hub, 1, alice), 1);
  welcome(send(hub, 2, ClientMessage::SignUp{"bob", "correct horse", "letmein"}), 2);

  // Room 1 is a text room, so it cannot be joined for voice.
  auto denied = to(send(hub, 1, ClientMessage::JoinVoice{1, false, false}), 1);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(std::get<ServerMessage::Denied>(denied[0].value).refusal, Refusal::NoSuchChannel);

  auto joined = send(hub, 1, ClientMessage::JoinVoice{2, true, false});
  // The one who joins gets the update too and not only the others.
  for (ConnectionId id : {1, 2}) {
    auto m = to(joined, id);
    ASSERT_EQ(m.size(), 1u);
    auto& member = std::get<ServerMessage::MemberUpdate>(m[0].value).member;
    EXPECT_EQ(member.peer, a.my_peer);
    EXPECT_EQ(member.room, 2);
    EXPECT_TRUE(member.muted);
  }
  auto state = to(send(hub, 1, ClientMessage::VoiceState{true, true}), 2);
  EXPECT_TRUE(std::get<ServerMessage::MemberUpdate>(state.at(0).value).member.deafened);

  // A newcomer finds the member in its Welcome.
  auto c = welcome(send(hub, 3, ClientMessage::SignUp{"carol", "correct horse", "letmein"}), 3);
  // bob is logged in but not in voice, so alice is the only member listed.
  ASSERT_EQ(c.members.size(), 1u);
  EXPECT_EQ(c.members[0].account.name, "alice");
  EXPECT_EQ(c.rooms, default_rooms());

  send(hub, 3, ClientMessage::JoinVoice{2, false, false});
  // Leaves out connection 1 itself, so a relay does not echo a voice back, and bob, who is in no
  // voice room.
  EXPECT_EQ(hub.voice_room_peers(1), std::vector<ConnectionId>{3});

  auto left = to(send(hub, 1, ClientMessage::LeaveVoice{}), 2);
  EXPECT_EQ(std::get<ServerMessage::MemberLeft>(left.at(0).value).peer, a.my_peer);
  // carol never sent LeaveVoice: the closing of her connection alone has to produce the same
  // message.
  auto closed = to(hub.on_closed(3), 2);
  EXPECT_EQ(std::get<ServerMessage::MemberLeft>(closed.at(0).value).peer, c.my_peer);
  // A connection that leaves without being in voice tells nobody.
  EXPECT_TRUE(hub.on_closed(2).empty());
}

TEST_F(HubFixture, WatchRequestsGoToTheSharer) {
  Hub hub = make();
  auto a = welcome(send(hub, 1, alice), 1);
  auto b = welcome(send(hub, 2, ClientMessage::SignUp{"bob", "correct horse", "letmein"}), 2);
  // A share hangs on the voice member, so without this step StartSharing would be denied.
  send(hub, 1, ClientMessage::JoinVoice{2, false, false});
  auto shared = to(send(hub, 1, ClientMessage::StartSharing{"Editor", true}), 2);
  EXPECT_EQ(std::get<ServerMessage::MemberUpdate>(shared.at(0).value).member.share,
            (ShareInfo{"Editor", true}));
  // bob is in no voice room; watching only takes a log-in.
  auto request = to(send(hub, 2, ClientMessage::Watch{a.my_peer, {720, 30, 0}, true}), 1);
  auto& w = std::get<ServerMessage::WatchRequest>(request.at(0).value);
  EXPECT_EQ(w.viewer, b.my_peer);
  EXPECT_EQ(w.quality, (Quality{720, 30, 0}));
  // bob was no voice member, so no MemberLeft is sent and WatchEnded is the first message to
  // alice.
  auto ended = to(hub.on_closed(2), 1);
  EXPECT_EQ(std::get<ServerMessage::WatchEnded>(ended.at(0).value).viewer, b.my_peer);
}

TEST_F(HubFixture, MisbehaviourFollowsTheWelcome) {
  struct Case {
    const char* mode;
    size_t action_index;
    std::function<bool(const Action&)> check;
  };
  const std::vector<Case> cases = {
      {"close:going away.", 1,
       [](const Action& a) {
         auto* c = std::get_if<CloseConnection>(&a);
         return c && c->reason == "going away.";
       }},
      {"oversized", 1,
       [](const Action& a) {
         auto* s = std::get_if<SendBytes>(&a);
         // The size is the four-byte length and the body. 1,048,577 is 0x100001, so its bytes,
         // lowest first, begin 01 00 10.
         return s && s->bytes.size() == 4 + 1'048'577 && s->bytes[0] == 0x01 &&
                s->bytes[1] == 0x00 && s->bytes[2] == 0x10;
       }},
      {"garbage", 1, [](const Action& a) { return std::holds_alternative<SendBytes>(a); }},
  };
  for (const auto& c : cases) {
    HubConfig config;
    config.misbehaviour = *parse_misbehaviour(c.mode);
    Hub hub = make(std::move(config));
    auto out = send(hub, 1, alice);
    // Exactly two actions, the Welcome at index 0 and the fault at index 1, so nothing follows the
    // fault.
    ASSERT_EQ(out.size(), c.action_index + 1) << c.mode;
    EXPECT_TRUE(std::holds_alternative<SendMessage>(out[0])) << c.mode;
    EXPECT_TRUE(c.check(out[c.action_index])) << c.mode;
  }
  // In turn: a number that is not accepted although 10 is, no number, an unknown mode, and a stray
  // character after a valid number.
  for (const char* bad : {"refuse:11", "refuse:", "shout", "refuse:1x"})
    EXPECT_FALSE(parse_misbehaviour(bad)) << bad;
}

} // namespace
} // namespace tarvi_test_server
