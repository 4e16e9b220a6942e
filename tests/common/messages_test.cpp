// Every stream message in both directions, and the bytes other clients and the server expect.
#include "common/src/wire/message_reader.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace tarvi_common::wire;
using Bytes = std::vector<uint8_t>;

namespace {

// Feeds one whole frame, length prefix included, and then the end of the stream. An outcome of
// another type and anything after the message both give nullopt, so a broken round trip shows up
// as an unequal comparison in the caller.
template <typename Reader, typename Message> std::optional<Message> read_back(const Bytes& frame) {
  Reader reader;
  reader.push(frame);
  reader.push_end();
  auto outcome = reader.next_message();
  // Points into `outcome`, which the second next_message() call leaves alone, so the message can
  // still be copied out at the end.
  auto* message = std::get_if<Message>(&outcome);
  if (!message)
    return std::nullopt;
  // Exactly one message, then the clean end.
  if (!std::holds_alternative<StreamEnd>(reader.next_message()))
    return std::nullopt;
  return *message;
}

// Drops the four-byte length prefix, leaving the kind byte and the fields.
Bytes body_of(const SharedBytes& frame) {
  return Bytes(frame->begin() + 4, frame->end());
}

const Account ALICE{-42, "alice"};
// The samples sit where a narrow or unsigned field would fail: the id 2^50 and the time need more
// than 32 bits, and ALICE's id is negative.
const ChatMessage NOTE{int64_t{1} << 50, 7, ALICE, 1'766'000'000'000, "**hi** ✓"};
const Member SHARING{65535, ALICE, -9, true, false, ShareInfo{"Screen 1", true}};
// The opposite end from SHARING: zeros, an empty name and no share.
const Member PLAIN{0, {0, ""}, 0, false, true, std::nullopt};

} // namespace

TEST(Messages, EveryClientMessageRoundTrips) {
  // FetchHistory appears without a bound and with the smallest 64-bit one, so "absent" can't be
  // encoded as a special number.
  const ClientMessage cases[] = {
      ClientMessage::SignUp{"alice", "correct horse", "let me in"},
      ClientMessage::LogIn{"alice", ""},
      ClientMessage::Post{-1, "Ünïcode and\nnewlines"},
      ClientMessage::FetchHistory{3, std::nullopt},
      ClientMessage::FetchHistory{3, std::numeric_limits<int64_t>::min()},
      ClientMessage::JoinVoice{7, true, true},
      ClientMessage::VoiceState{false, true},
      ClientMessage::LeaveVoice{},
      ClientMessage::StartSharing{"Whole screen", true},
      ClientMessage::StopSharing{},
      ClientMessage::Watch{65535, {1080, 60, UINT32_MAX}, false},
      ClientMessage::StopWatching{},
      ClientMessage::Serve{300, 255},
  };
  for (const auto& message : cases) {
    auto frame = encode_client_message(message);
    EXPECT_EQ((read_back<ClientMessageReader, ClientMessage>(*frame)), message)
        << "variant " << message.value.index();
  }
}

TEST(Messages, EveryServerMessageRoundTrips) {
  const ServerMessage cases[] = {
      ServerMessage::Refused{Refusal::WrongLogIn},
      ServerMessage::Welcome{ALICE, 300, {}, {}},
      ServerMessage::Welcome{ALICE,
                             1,
                             {{1, "general", RoomKind::Text}, {2, "lounge", RoomKind::Voice}},
                             {SHARING, PLAIN}},
      ServerMessage::History{5, {}, false},
      ServerMessage::History{5, {NOTE, NOTE}, true},
      ServerMessage::Posted{NOTE},
      ServerMessage::PostRefused{5, "too long", Refusal::BadMessage},
      ServerMessage::MemberUpdate{SHARING},
      ServerMessage::MemberUpdate{PLAIN},
      ServerMessage::MemberLeft{65535},
      ServerMessage::Denied{Refusal::ServerFull},
      ServerMessage::WatchRequest{4, {720, 30, 8000}, true},
      ServerMessage::WatchEnded{4},
  };
  for (const auto& message : cases) {
    auto frame = encode_server_message(message);
    EXPECT_EQ((read_back<MessageReader, ServerMessage>(*frame)), message)
        << "variant " << message.value.index();
  }
}

TEST(Messages, BodiesMatchTheWireBytes) {
  struct Case {
    const char* what;
    ClientMessage message;
    Bytes body;
  };
  // The first byte is the message kind. Signed numbers are zigzag varints, so 3 is sent as 6, 5 as
  // 0x0A and 7 as 0x0E. Unsigned ones are plain varints, low seven bits first: 300 is 0x2C with
  // the continuation bit, 0xAC, then 300 >> 7 = 2; 720 gives 0xD0, 0x05 the same way.
  const Case cases[] = {
      {"FetchHistory without before",
       ClientMessage::FetchHistory{3, std::nullopt},
       {0x03, 0x06, 0x00}},
      {"FetchHistory before 5", ClientMessage::FetchHistory{3, 5}, {0x03, 0x06, 0x01, 0x0A}},
      {"JoinVoice", ClientMessage::JoinVoice{7, true, false}, {0x04, 0x0E, 0x01, 0x00}},
      {"Serve", ClientMessage::Serve{300, 2}, {0x0B, 0xAC, 0x02, 0x02}},
      {"Watch",
       ClientMessage::Watch{1, {720, 0, 0}, true},
       {0x09, 0x01, 0xD0, 0x05, 0x00, 0x00, 0x01}},
      {"LogIn", ClientMessage::LogIn{"ab", "c"}, {0x01, 0x02, 'a', 'b', 0x01, 'c'}},
      {"LeaveVoice", ClientMessage::LeaveVoice{}, {0x06}},
  };
  for (const auto& c : cases) {
    auto frame = encode_client_message(c.message);
    EXPECT_EQ(body_of(frame), c.body) << c.what;
    const uint32_t n = static_cast<uint32_t>(c.body.size());
    // The prefix counts the body without itself, lowest byte first: the four bytes of Serve give
    // 04 00 00 00. One byte holds n here, as the longest body in the table has seven.
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), (Bytes{uint8_t(n), 0, 0, 0})) << c.what;
  }
  // Server side: an empty Welcome is two counts of 0 after the account and peer.
  EXPECT_EQ(body_of(encode_server_message(ServerMessage::Welcome{{1, "a"}, 300, {}, {}})),
            (Bytes{0x01, 0x02, 0x01, 'a', 0xAC, 0x02, 0x00, 0x00}));
}

// The texts are compared whole, so changing a limit or the wording has to change these strings
// too.
TEST(Messages, RefusalTextsFillInTheServerLimits) {
  EXPECT_EQ(display_text(Refusal::BadName),
            "Names have 2 to 32 letters, digits, dots, dashes or underscores.");
  EXPECT_EQ(display_text(Refusal::BadPassword),
            "Passwords have at least 8 characters (and at most 256).");
  EXPECT_EQ(display_text(Refusal::BadMessage), "Messages have 1 to 4000 characters.");
  EXPECT_EQ(display_text(Refusal::ServerError), "Something went wrong on the server.");
}

TEST(Messages, ClientReaderRefusesWhatNoClientSends) {
  // The test server reads client messages by the same rules.
  const Bytes bodies[] = {{0x0C}, {0x06, 0x00}, {0x05, 0x01, 0x02}, {0x0B, 0xFF, 0xFF, 0x04, 0x00}};
  // In turn: a kind one past Serve (0x0B), LeaveVoice with a byte left over, VoiceState with 2 as
  // a flag, and Serve with a peer of 127 + (127 << 7) + (4 << 14) = 81,919, above the 65,535 that
  // 16 bits hold.
  for (const auto& body : bodies)
    EXPECT_FALSE(decode_client_body(body)) << int(body[0]);
}
