// The test server's relay of share datagrams along watches and serves, without a network.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/viewer_report.h"
#include "tests/server/hub.h"
#include "tests/server/protocol_options.h"
#include "tests/server/rooms_config.h"

#include <gtest/gtest.h>

namespace tarvi_test_server {
namespace {

using namespace tarvi_common::wire;
namespace dg = tarvi_common::datagram;

// Drives a Hub directly with client messages and checks which connections share_targets() names
// for a datagram. The fixture signs up four connections, lets A share its screen, and has B and C
// watch it on different layers, so each test starts from that state in a hub of its own. Tests
// change the watches or the share through send() and then ask targets() again; the hub alone
// carries the state between the steps. A Watch has to come before the Serve that answers it, since
// serving a peer that does not watch has no effect.
struct ShareRelay : ::testing::Test {
  ShareRelay() : hub(make_config(), *AccountStore::open(std::nullopt, 1)) {
    // Ids 1 to 4 become the names userb to usere, since 'a' + 1 is 'b'. The messages after the
    // loop name users by peer id, so all four sign-ups have to be answered first.
    for (ConnectionId id : {A, B, C, D}) {
      auto out = send(id, ClientMessage::SignUp{std::string("user") + char('a' + id),
                                                "correct horse", "letmein"});
      // at(0) and both std::get calls throw when the first answer is not a Welcome, so a refused
      // sign-up stops the fixture here instead of leaving a wrong peer id.
      peer[id] =
          std::get<ServerMessage::Welcome>(std::get<SendMessage>(out.at(0)).message.value).my_peer;
    }
    send(A, ClientMessage::JoinVoice{2, false, false});
    send(A, ClientMessage::StartSharing{"Editor", true});
    // The last field is the wish for sound: B wants it and C does not, which the ShareSound check
    // relies on.
    send(B, ClientMessage::Watch{peer[A], {0, 0, 0}, true});
    send(C, ClientMessage::Watch{peer[A], {360, 15, 0}, false});
    // B is put on layer 0 and C on layer 1, so the layer of a shard alone tells which of them gets
    // it.
    send(A, ClientMessage::Serve{peer[B], 0});
    send(A, ClientMessage::Serve{peer[C], 1});
    send(A, ClientMessage::Serve{peer[D], 1}); // D watches nothing: not served
  }
  static HubConfig make_config() {
    HubConfig c;
    c.rooms = default_rooms();
    c.sign_up_password = "letmein";
    return c;
  }
  std::vector<Action> send(ConnectionId id, ClientMessage m) {
    // The fixed 1000 stands where StreamProtocol passes the wall clock in milliseconds.
    return hub.on_message(id, m, Hub::Clock::now(), 1000);
  }
  // The header names A as the sharer whichever connection passes the shard in, so a test can also
  // send it from somebody who does not share.
  std::vector<uint8_t> shard(uint8_t layer) const {
    std::vector<uint8_t> out;
    dg::ShardHeader h;
    h.peer = peer.at(A);
    h.layer = layer;
    std::vector<uint8_t> payload(100, 7);
    dg::write_video_datagram(out, h, 0, payload);
    return out;
  }
  // Just a prefix of the given kind and filler bytes, for checks where the kind decides the
  // targets.
  std::vector<uint8_t> simple(dg::DatagramKind kind, size_t extra = 8) const {
    std::vector<uint8_t> out;
    dg::write_prefix(out, kind, 0);
    out.resize(out.size() + extra, 1);
    return out;
  }
  std::vector<ConnectionId> targets(ConnectionId from, const std::vector<uint8_t>& d) const {
    return hub.share_targets(from, d);
  }

  static constexpr ConnectionId A = 1, B = 2, C = 3, D = 4;
  Hub hub;
  std::map<ConnectionId, uint16_t> peer;
};

using Ids = std::vector<ConnectionId>;

TEST_F(ShareRelay, SharerDatagramsGoAlongServesAndSoundWishes) {
  EXPECT_EQ(targets(A, shard(0)), Ids{B});
  EXPECT_EQ(targets(A, shard(1)), Ids{C});
  // Nobody is served layer 2, so even a well-formed shard from the sharer can have no target.
  EXPECT_EQ(targets(A, shard(2)), Ids{});
  // Timing reaches both viewers whatever their layer, while sound depends on the wish in their
  // Watch.
  EXPECT_EQ(targets(A, simple(dg::DatagramKind::ShareTiming)), (Ids{B, C}));
  EXPECT_EQ(targets(A, simple(dg::DatagramKind::ShareSound)), Ids{B});
  // Shards from somebody who does not share go nowhere; voice is not a share datagram.
  EXPECT_EQ(targets(B, shard(0)), Ids{});
  EXPECT_EQ(targets(A, simple(dg::DatagramKind::Voice)), Ids{});
  // A shard too short for its header is not relayed.
  auto cut = shard(0);
  cut.resize(10);
  EXPECT_EQ(targets(A, cut), Ids{});
}

// Feedback runs the other way: the target is the sharer named in the datagram, and only when the
// sending connection watches that very peer.
TEST_F(ShareRelay, ViewerFeedbackGoesOnlyToTheWatchedSharer) {
  auto report_to = [&](uint16_t sharer) {
    return dg::write_viewer_report(0, dg::ViewerReport{sharer, 0, true});
  };
  auto resend_to = [&](uint16_t sharer) {
    return dg::write_resend_request(0, dg::ResendRequest{sharer, 0, 5, {{0, 3}}});
  };
  EXPECT_EQ(targets(B, report_to(peer[A])), Ids{A});
  EXPECT_EQ(targets(C, resend_to(peer[A])), Ids{A});
  EXPECT_EQ(targets(D, report_to(peer[A])), Ids{}) << "D watches nobody";
  EXPECT_EQ(targets(B, report_to(peer[C])), Ids{}) << "B does not watch C";
  auto broken = report_to(peer[A]);
  // The same report at full length reached A from B above, so the missing bytes alone make the
  // difference here.
  broken.resize(4);
  EXPECT_EQ(targets(B, broken), Ids{});
}

// The steps build on each other in one hub: C leaves and returns, A ends the share and starts
// another, and at last A's connection closes. Moving a step changes what the later checks mean.
TEST_F(ShareRelay, WatchesEndWithTheShareOrTheViewer) {
  send(C, ClientMessage::StopWatching{});
  EXPECT_EQ(targets(A, shard(1)), Ids{});
  EXPECT_EQ(targets(A, simple(dg::DatagramKind::ShareTiming)), Ids{B});
  // Watching again needs a new Serve.
  send(C, ClientMessage::Watch{peer[A], {360, 15, 0}, false});
  EXPECT_EQ(targets(A, shard(1)), Ids{});
  send(A, ClientMessage::Serve{peer[C], 1});
  EXPECT_EQ(targets(A, shard(1)), Ids{C});

  send(A, ClientMessage::StopSharing{});
  // Title and peer id are the same as before, so a watch that outlived the old share would show up
  // as a target.
  send(A, ClientMessage::StartSharing{"Editor", true});
  EXPECT_EQ(targets(A, shard(0)), Ids{}) << "a new share starts without viewers";
  // B's watch is gone too, not only its Serve, so its feedback finds no target until it watches
  // again.
  EXPECT_EQ(targets(B, dg::write_viewer_report(0, dg::ViewerReport{peer[A]})), Ids{});
  send(B, ClientMessage::Watch{peer[A], {0, 0, 0}, true});
  send(A, ClientMessage::Serve{peer[B], 0});
  EXPECT_EQ(targets(A, shard(0)), Ids{B});
  // B has not stopped watching by itself; the sharer's closed connection is what ends the watch.
  hub.on_closed(A);
  EXPECT_EQ(targets(B, dg::write_viewer_report(0, dg::ViewerReport{peer[A]})), Ids{});
}

// The flag takes a percentage and the option holds a fraction, so 5 becomes 0.05 while the voice
// share keeps its 0. 101 lies just past the upper limit, and the error text names the flag that
// was given.
TEST(ShareRelayOptions, DropShareTakesAPercentage) {
  auto options = parse_protocol_options({"--drop-share", "5"});
  ASSERT_TRUE(options);
  EXPECT_DOUBLE_EQ(options->drop_share, 0.05);
  EXPECT_DOUBLE_EQ(options->drop_voice, 0.0);
  auto bad = parse_protocol_options({"--drop-share", "101"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "--drop-share needs a percentage from 0 to 100");
}

} // namespace
} // namespace tarvi_test_server
