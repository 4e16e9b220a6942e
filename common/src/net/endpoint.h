#pragma once
// A QUIC endpoint: one UDP socket and the connections on it, driven by Asio on the thread that
// runs its io_context. Client endpoints start connections; an endpoint made with a server
// configuration also accepts them.
#include "common/src/net/connection.h"
#include "common/src/net/tls_config.h"
#include "platform/src/error.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace tarvi_common::net {

class EndpointCore;

class Endpoint {
public:
  explicit Endpoint(std::shared_ptr<EndpointCore> core);
  Endpoint(Endpoint&&) noexcept = default;
  // The endpoint replaced is shut down as if dropped.
  Endpoint& operator=(Endpoint&& other) noexcept;
  // Closes the socket; connections still open end as locally closed.
  ~Endpoint();

  asio::ip::udp::endpoint local_endpoint() const;

  // Starts a connection to `remote` and completes when its handshake is done (or failed). The
  // connection opens its stream at once. Cancelling the wait drops the attempt.
  asio::awaitable<ConnectResult> connect(asio::ip::udp::endpoint remote,
                                         const ClientConfig& config);

  // Server role: the next connection whose handshake is done.
  asio::awaitable<ConnectResult> accept();

  // Completes when the endpoint has no connection left: every one closed and its closing or
  // draining period over.
  asio::awaitable<void> wait_idle();

  size_t connection_count() const;

private:
  std::shared_ptr<EndpointCore> core_;
};

// A UDP socket bound to `bind` (see make_udp_socket) and a QUIC endpoint on it, driven on
// `executor`. With a server configuration the endpoint accepts connections.
tarvi::Result<Endpoint> make_endpoint(const asio::any_io_executor& executor,
                                      const asio::ip::udp::endpoint& bind,
                                      std::optional<ServerConfig> server = std::nullopt);

// The client's endpoint: dual-stack IPv6 on [::]:0, or IPv4 on 0.0.0.0:0 when that cannot be
// made.
tarvi::Result<Endpoint> make_client_endpoint(const asio::any_io_executor& executor);

} // namespace tarvi_common::net
