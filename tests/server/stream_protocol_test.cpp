// The test server's stream side: frames in, answers out, broken clients closed.
#include "common/src/wire/client_message_codec.h"
#include "tests/server/protocol_options.h"
#include "tests/server/rooms_config.h"
#include "tests/server/stream_protocol.h"

#include <gtest/gtest.h>

namespace tarvi_test_server {
namespace {

using namespace tarvi_common::wire;

// Feeds raw bytes to a StreamProtocol with a real hub behind it and checks the writes, closes and
// notes that result. The order of Server's members matters: notes is built before the hub whose
// callback fills it, and protocol comes last because it keeps a reference to the hub. The callback
// holds `this`, so a Server has to stay where it was built. Tests make a new one for each
// independent client.
struct Server {
  Server() : hub(config(), *AccountStore::open(std::nullopt, 1)), protocol(hub) {}
  HubConfig config() {
    HubConfig c;
    c.rooms = default_rooms();
    c.sign_up_password = "letmein";
    c.note = [this](const std::string& line) { notes.push_back(line); };
    return c;
  }
  std::vector<std::string> notes;
  Hub hub;
  StreamProtocol protocol;
};

// Two frames go in one byte at a time, which tries every possible cut, including those inside the
// length and between the frames.
TEST(StreamProtocol, AnswersFramesSplitAnywhere) {
  Server server;
  auto hello = encode_client_message(ClientMessage::SignUp{"alice", "correct horse", "letmein"});
  auto post = encode_client_message(ClientMessage::Post{1, "hi"});
  std::vector<uint8_t> bytes(hello->begin(), hello->end());
  bytes.insert(bytes.end(), post->begin(), post->end());
  std::vector<TransportAction> out;
  for (uint8_t b : bytes) {
    auto step = server.protocol.on_stream_bytes(7, std::span(&b, 1));
    out.insert(out.end(), step.begin(), step.end());
  }
  ASSERT_EQ(out.size(), 2u); // Welcome, then Posted
  // Both writes go through one reader, which shows that they join into a stream of whole messages.
  // The Welcome has to be taken out first to reach the Posted.
  MessageReader reader;
  for (auto& action : out)
    reader.push(*std::get<WriteStream>(action).bytes);
  EXPECT_TRUE(std::holds_alternative<ServerMessage>(reader.next_message()));
  auto posted = reader.next_message();
  ASSERT_TRUE(std::holds_alternative<ServerMessage>(posted));
  EXPECT_EQ(std::get<ServerMessage::Posted>(std::get<ServerMessage>(posted).value).message.text,
            "hi");
  // The notes say what came, never the password.
  EXPECT_EQ(server.notes.front(), "connection 7 opened the stream");
  // The password was part of the SignUp, so a note that printed the whole message would fail here.
  for (const auto& line : server.notes)
    EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
}

TEST(StreamProtocol, ClosesOnBrokenClients) {
  // The length comes first as four bytes, lowest first: {1, 0, 0, 0} announces one byte, and
  // {0x01, 0x00, 0x10, 0x00} is 0x00100001, one more than 1,048,576. The second is refused on the
  // length alone, with no body sent.
  const std::vector<std::vector<uint8_t>> broken = {
      {1, 0, 0, 0, 99},         // no such message
      {0x01, 0x00, 0x10, 0x00}, // 1,048,577 bytes announced
  };
  for (const auto& bytes : broken) {
    Server server;
    auto out = server.protocol.on_stream_bytes(1, bytes);
    ASSERT_EQ(out.size(), 1u);
    auto* close = std::get_if<Close>(&out[0]);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->code, PROTOCOL_VIOLATION);
  }
  Server server;
  // Two bytes are only half of a length, so the reader waits for more; the end of the stream is
  // what turns the wait into an error.
  server.protocol.on_stream_bytes(1, std::vector<uint8_t>{5, 0});
  auto out = server.protocol.on_stream_end(1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Close>(out[0]).reason, "the stream ended within a message");
}

// The argument of --misbehave carries its own reason after the colon, and the space in it survives
// because it is a single argument.
TEST(ProtocolOptions, ReadsTheCommandLine) {
  auto options =
      parse_protocol_options({"--rooms", "rooms.toml", "--capacity", "3", "--misbehave",
                              "close:going away", "--notes", "--sign-up-password", "letmein"});
  ASSERT_TRUE(options) << options.error().text();
  EXPECT_EQ(options->rooms, "rooms.toml");
  EXPECT_EQ(options->capacity, 3u);
  EXPECT_EQ(options->misbehaviour.reason, "going away");
  EXPECT_EQ(options->sign_up_password, "letmein");
  EXPECT_TRUE(options->notes);
  // A flag without its value, an unknown flag and a value that is not a number each fail the whole
  // parse.
  EXPECT_FALSE(parse_protocol_options({"--rooms"}));
  EXPECT_FALSE(parse_protocol_options({"--colour", "red"}));
  EXPECT_FALSE(parse_protocol_options({"--capacity", "many"}));
}

} // namespace
} // namespace tarvi_test_server
