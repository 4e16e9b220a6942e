/*
 * Offers the endpoint's event-driven core as awaitable calls. The waiting coroutines test their
 * condition in a loop, because a signal says only that something changed. They keep their own
 * shared_ptr to the core and so don't depend on the Endpoint handle, whose destruction or
 * replacement shuts the core down and wakes accept() and wait_idle().
 */
#include "common/src/net/endpoint.h"

#include "common/src/net/connection_core.h"
#include "common/src/net/endpoint_core.h"
#include "common/src/net/udp_socket.h"

namespace tarvi_common::net {

Endpoint::Endpoint(std::shared_ptr<EndpointCore> core) : core_(std::move(core)) {}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    // A moved-from handle has no core, so there may be nothing to shut down.
    if (core_)
      core_->shut_down();
    core_ = std::move(other.core_);
  }
  return *this;
}

Endpoint::~Endpoint() {
  if (core_)
    core_->shut_down();
}

asio::ip::udp::endpoint Endpoint::local_endpoint() const {
  return core_->local();
}

size_t Endpoint::connection_count() const {
  return core_->connection_count();
}

asio::awaitable<ConnectResult> Endpoint::connect(asio::ip::udp::endpoint remote,
                                                 const ClientConfig& config) {
  auto endpoint = core_;
  if (endpoint->is_shut_down())
    co_return std::unexpected(CloseReason{CloseKind::LocallyClosed, 0, "the endpoint is closed"});
  if (!endpoint->is_v6() && remote.address().is_v6()) {
    const auto v6 = remote.address().to_v6();
    if (!v6.is_v4_mapped())
      co_return std::unexpected(CloseReason{CloseKind::TransportError, 0,
                                            "an IPv4 endpoint can't reach an IPv6 address"});
    // An IPv4-mapped address is reachable from an IPv4 socket once unwrapped; the port stays the
    // same.
    remote = {asio::ip::make_address_v4(asio::ip::v4_mapped, v6), remote.port()};
  }
  auto core = std::make_shared<ConnectionCore>(*endpoint, false);
  if (auto started = core->start_client(endpoint->socket_address(remote), config); !started)
    co_return std::unexpected(CloseReason{CloseKind::TransportError, 0, started.error().text()});
  // Adopted only after a successful start, so a failed one never counts as a connection.
  endpoint->adopt(core);
  // Dropping this handle, as a cancelled attempt does, closes the connection.
  Connection connection(core);
  core->write();
  while (!core->handshake_completed() && !core->has_ended()) {
    if (!co_await core->wait_change())
      co_return std::unexpected(CloseReason{CloseKind::LocallyClosed, 0, "cancelled"});
  }
  // The connection can complete its handshake and still end before this coroutine resumes, so the
  // end is tested last and wins.
  if (core->has_ended())
    co_return std::unexpected(*core->close_reason());
  co_return connection;
}

asio::awaitable<ConnectResult> Endpoint::accept() {
  auto endpoint = core_;
  for (;;) {
    if (endpoint->is_shut_down())
      co_return std::unexpected(CloseReason{CloseKind::LocallyClosed, 0, "the endpoint is closed"});
    // Looking at the queue before waiting hands out connections that finished earlier, oldest
    // first.
    if (!endpoint->accepted.empty()) {
      auto core = std::move(endpoint->accepted.front());
      endpoint->accepted.pop_front();
      co_return Connection(std::move(core));
    }
    if (!co_await endpoint->accept_signal.wait())
      co_return std::unexpected(CloseReason{CloseKind::LocallyClosed, 0, "cancelled"});
  }
}

asio::awaitable<void> Endpoint::wait_idle() {
  auto endpoint = core_;
  while (endpoint->connection_count() > 0) {
    // A cancelled wait returns just like an idle endpoint, so the caller can't take the return as
    // proof that no connection is left.
    if (!co_await endpoint->idle_signal.wait())
      co_return;
  }
}

tarvi::Result<Endpoint> make_endpoint(const asio::any_io_executor& executor,
                                      const asio::ip::udp::endpoint& bind,
                                      std::optional<ServerConfig> server) {
  TRY(fd, make_udp_socket(bind));
  asio::ip::udp::socket socket(executor);
  std::error_code error;
  socket.assign(bind.protocol(), fd.get(), error);
  if (error)
    return tarvi::fail("can't drive the UDP socket: " + error.message());
  // Given up only after assign succeeded: from then on the socket owns the descriptor, and two
  // owners would close it twice.
  fd.release();
  auto core = std::make_shared<EndpointCore>(executor, std::move(socket), std::move(server));
  // Separate from the constructor because the receive loop calls shared_from_this(), which needs
  // an owning shared_ptr.
  core->start();
  return Endpoint(std::move(core));
}

tarvi::Result<Endpoint> make_client_endpoint(const asio::any_io_executor& executor) {
  auto v6 = make_endpoint(executor, {asio::ip::address_v6::any(), 0});
  // Any failure of the IPv6 attempt leads to IPv4, and then only the second error can reach the
  // caller.
  if (v6)
    return v6;
  return make_endpoint(executor, {asio::ip::address_v4::any(), 0});
}

} // namespace tarvi_common::net
