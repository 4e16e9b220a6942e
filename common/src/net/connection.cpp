/*
 * Forwards the calls on a connection handle to the ConnectionCore behind it. The handle's copies
 * share one Lease, and the Lease shares the core. Because core() hands the core out to others,
 * closing depends on the last Lease reference and not on the core's own lifetime.
 */
#include "common/src/net/connection.h"

#include "common/src/net/connection_core.h"
#include "common/src/net/quic_constants.h"

namespace tarvi_common::net {

// Shared by every copy of one handle; the last copy to go closes the connection.
struct Connection::Lease {
  std::shared_ptr<ConnectionCore> core;
  ~Lease() {
    // The last copy may be dropped on any thread, hence the close call made for that. An ended
    // connection is left as it is.
    if (core && !core->has_ended())
      core->close_from_any_thread(CLOSE_CODE, {});
  }
};

Connection::Connection(std::shared_ptr<ConnectionCore> core) : lease_(std::make_shared<Lease>()) {
  lease_->core = std::move(core);
}

const std::shared_ptr<ConnectionCore>& Connection::core() const {
  return lease_->core;
}

asio::awaitable<tarvi::Result<void>> Connection::write_all(std::span<const uint8_t> bytes) {
  // The awaitable comes from the core and does not hold the lease, so a handle must stay alive
  // while it runs, or the connection closes under it.
  return lease_->core->write_all(bytes);
}

asio::awaitable<tarvi::Result<std::optional<std::vector<uint8_t>>>>
Connection::read_chunk(size_t max) {
  // A max of 0 is raised to 1, so the core is never asked for an empty chunk.
  return lease_->core->read_chunk(max == 0 ? 1 : max);
}

asio::awaitable<tarvi::Result<std::vector<uint8_t>>> Connection::receive_datagram() {
  return lease_->core->receive_datagram();
}

std::optional<std::vector<uint8_t>> Connection::take_datagram() {
  return lease_->core->take_datagram();
}

bool Connection::send_datagram_unless_full(std::span<const uint8_t> datagram) const {
  // With false a full buffer drops this datagram; with true, as below, it drops the oldest waiting
  // ones.
  return lease_->core->queue_datagram(datagram, false);
}

bool Connection::send_datagram(std::span<const uint8_t> datagram) const {
  return lease_->core->queue_datagram(datagram, true);
}

void Connection::close(uint64_t code, std::string_view reason) const {
  lease_->core->close_from_any_thread(code, std::string(reason));
}

asio::awaitable<void> Connection::closed() const {
  // Holds the core but not the lease: the core stays alive during the wait, yet waiting does not
  // keep the connection open.
  auto core = lease_->core;
  // A wake-up may be for some other change, so the state is tested again each time.
  while (!core->has_ended()) {
    if (!co_await core->wait_change())
      co_return;
  }
}

std::optional<CloseReason> Connection::close_reason() const {
  return lease_->core->close_reason();
}

std::chrono::microseconds Connection::rtt() const {
  return lease_->core->rtt();
}

std::span<const uint8_t> Connection::peer_certificate() const {
  return lease_->core->peer_certificate();
}

const std::string& Connection::application_protocol() const {
  return lease_->core->application_protocol();
}

const std::string& Connection::server_name() const {
  return lease_->core->server_name();
}

size_t Connection::max_datagram_size() const {
  return lease_->core->max_datagram_size();
}

CongestionFigures Connection::congestion() const {
  return lease_->core->congestion();
}

} // namespace tarvi_common::net
