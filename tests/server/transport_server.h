#pragma once
// The test server's transport: a QUIC endpoint in the server role that hands every connection
// whose handshake is done to a handler coroutine, and relays datagrams between connections.
#include "common/src/net/connection.h"
#include "common/src/net/endpoint.h"
#include "common/src/net/tls_config.h"
#include "platform/src/error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <functional>
#include <list>
#include <string>

namespace tarvi_test_server {

using tarvi_common::net::Connection;

class TransportServer {
public:
  using Handler = std::function<asio::awaitable<void>(Connection)>;

  static tarvi::Result<TransportServer> make(const asio::any_io_executor& executor,
                                             const asio::ip::udp::endpoint& listen,
                                             const tarvi_common::net::ServerIdentity& identity,
                                             const std::string& alpn);

  asio::ip::udp::endpoint local_endpoint() const { return endpoint_.local_endpoint(); }
  // The fingerprint text of the server's certificate.
  const std::string& fingerprint() const { return fingerprint_; }

  // Accepts connections until the endpoint closes, each served by its own run of `handler`.
  asio::awaitable<void> serve(Handler handler);

  // Sends the datagram on every open connection but `from`.
  void relay(const Connection& from, std::span<const uint8_t> datagram) const;

private:
  TransportServer(tarvi_common::net::Endpoint endpoint, std::string fingerprint);

  tarvi_common::net::Endpoint endpoint_;
  std::string fingerprint_;
  // The connections being served; each run removes its own when it returns.
  std::shared_ptr<std::list<Connection>> connections_;
};

// Echoes the stream and every datagram back. A datagram "close CODE REASON" closes the
// connection with that application code and reason instead.
asio::awaitable<void> serve_echo(Connection connection);

} // namespace tarvi_test_server
