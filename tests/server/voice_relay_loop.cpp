#include "tests/server/protocol_server.h"

namespace tarvi_test_server {

asio::awaitable<void> ProtocolServer::datagram_loop(ConnectionId id,
                                                    tarvi_common::net::Connection connection) {
  for (;;) {
    auto datagram = co_await connection.receive_datagram();
    if (!datagram)
      co_return;
    auto peer = hub_.peer_of(id);
    if (!peer || datagram->size() < 3)
      continue;
    // Every copy carries the sender's peer id as the server knows it.
    std::vector<uint8_t> copy = *datagram;
    copy[1] = static_cast<uint8_t>(*peer & 0xff);
    copy[2] = static_cast<uint8_t>(*peer >> 8);
    // Voice goes to the sender's voice room, share datagrams along the watches.
    const bool voice = copy[0] == 0;
    if (voice && !VoiceRelay::stamp(copy, *peer))
      continue;
    auto targets = voice ? hub_.voice_room_peers(id) : hub_.share_targets(id, copy);
    for (ConnectionId to : targets) {
      if (voice ? voice_relay_.drop() : share_relay_.drop())
        continue;
      if (auto link = links_.find(to); link != links_.end())
        link->second->connection.send_datagram(copy);
    }
  }
}

} // namespace tarvi_test_server
