#include "tests/server/protocol_server.h"

namespace tarvi_test_server {

asio::awaitable<void> ProtocolServer::datagram_loop(ConnectionId id,
                                                    tarvi_common::net::Connection connection) {
  for (;;) {
    auto datagram = co_await connection.receive_datagram();
    if (!datagram)
      co_return;
    // Voice goes to the sender's voice room; the other kinds are not relayed.
    auto peer = hub_.peer_of(id);
    if (!peer)
      continue;
    auto copy = VoiceRelay::stamp(*datagram, *peer);
    if (!copy)
      continue;
    for (ConnectionId to : hub_.voice_room_peers(id)) {
      if (voice_relay_.drop())
        continue;
      if (auto link = links_.find(to); link != links_.end())
        link->second->connection.send_datagram(*copy);
    }
  }
}

} // namespace tarvi_test_server
