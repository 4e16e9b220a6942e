#pragma once
// The test server's protocol side on the transport: serves each connection's stream through
// the hub and writes every connection's answers in order.
#include "common/src/net/connection.h"
#include "common/src/net/signal.h"
#include "tests/server/hub.h"
#include "tests/server/protocol_options.h"
#include "tests/server/stream_protocol.h"
#include "tests/server/voice_relay.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <variant>

namespace tarvi_test_server {

class ProtocolServer {
public:
  // Accounts go to STATE/accounts when a state folder is given. With --notes, what the server
  // received (never a password) goes to standard output, one line each.
  static tarvi::Result<std::unique_ptr<ProtocolServer>>
  make(const ProtocolOptions& options, const std::optional<std::filesystem::path>& state);

  // Serves one connection until it ends.
  asio::awaitable<void> serve(tarvi_common::net::Connection connection);

private:
  ProtocolServer(HubConfig config, AccountStore accounts, double drop_voice, double drop_share);

  // One connection's answers, written by its own writer task so that frames never interleave.
  struct Link {
    Link(tarvi_common::net::Connection c, const asio::any_io_executor& executor)
        : connection(std::move(c)), changed(executor) {}
    tarvi_common::net::Connection connection;
    std::deque<TransportAction> queue;
    tarvi_common::net::Signal changed;
    bool done = false;
  };

  void carry_out(std::vector<TransportAction> actions);
  static asio::awaitable<void> write_loop(std::shared_ptr<Link> link);
  // Relays what a connection sends as datagrams (voice_relay_loop.cpp).
  asio::awaitable<void> datagram_loop(ConnectionId id, tarvi_common::net::Connection connection);

  Hub hub_;
  VoiceRelay voice_relay_;
  VoiceRelay share_relay_; // only its losses: the targets come from the hub
  StreamProtocol protocol_;
  std::map<ConnectionId, std::shared_ptr<Link>> links_;
  ConnectionId last_id_ = 0;
};

} // namespace tarvi_test_server
