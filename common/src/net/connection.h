#pragma once
// One QUIC connection: one bidirectional stream opened by the client, datagrams both ways.
//
// A Connection is a shared handle; copies share the connection, and when the last copy is
// released the connection is closed with code 0. The datagram sends, `close`, `rtt` and
// `close_reason` may be called from any thread; everything else runs on the endpoint's thread
// (the one running its io_context).
#include "common/src/net/close_reason.h"
#include "platform/src/error.h"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi_common::net {

class ConnectionCore;

// Figures of the congestion controller, read on the endpoint's thread.
struct CongestionFigures {
  uint64_t window = 0;            // what the transport sends by: the larger of the two below
  uint64_t controller_window = 0; // CUBIC's own window
  uint64_t floor = 0;
  uint64_t ssthresh = 0; // UINT64_MAX until the first congestion event
  uint64_t bytes_in_flight = 0;
};

class Connection {
public:
  explicit Connection(std::shared_ptr<ConnectionCore> core);

  // Writes all of `bytes` to the stream; completes once they are all in the connection's send
  // buffer. Fails when the connection or the stream has ended.
  asio::awaitable<tarvi::Result<void>> write_all(std::span<const uint8_t> bytes);

  // The next bytes that arrived on the stream, at most `max`; std::nullopt once the peer has
  // finished the stream and everything was read. Fails when the connection or the stream has
  // ended otherwise.
  asio::awaitable<tarvi::Result<std::optional<std::vector<uint8_t>>>>
  read_chunk(size_t max = 65536);

  // The next datagram that arrived. Fails once the connection has ended.
  asio::awaitable<tarvi::Result<std::vector<uint8_t>>> receive_datagram();

  // The next datagram that already arrived, without waiting; none when none waits or the
  // connection has ended. On the endpoint's thread, like the awaitables: a reader woken for one
  // datagram takes the rest of a burst with it.
  std::optional<std::vector<uint8_t>> take_datagram();

  // Sends the datagram only while the send buffer has more than 2,031,647 bytes free (each
  // waiting datagram counted with 32 bytes on top of its size); otherwise drops it. Returns
  // whether it was queued. Never blocks; any thread.
  bool send_datagram_unless_full(std::span<const uint8_t> datagram) const;

  // Sends the datagram, dropping the oldest waiting ones when the buffer cannot take it. Returns
  // whether it was queued (not when the connection has ended). Any thread.
  bool send_datagram(std::span<const uint8_t> datagram) const;

  // Closes the connection with an application error code and reason; waiters wake with an
  // error. Closing a connection that has ended does nothing. Any thread.
  void close(uint64_t code, std::string_view reason) const;

  // Completes when the connection has ended.
  asio::awaitable<void> closed() const;

  // Why the connection ended; std::nullopt while it is open. Any thread.
  std::optional<CloseReason> close_reason() const;

  // The smoothed round-trip time (before the first sample, the transport's initial estimate).
  // Any thread.
  std::chrono::microseconds rtt() const;

  // The DER of the certificate the server presented (client side).
  std::span<const uint8_t> peer_certificate() const;

  // The application protocol both sides agreed on.
  const std::string& application_protocol() const;

  // Server side: the TLS server name the client asked for.
  const std::string& server_name() const;

  // The largest datagram the connection can send now; 0 when the peer takes none.
  size_t max_datagram_size() const;

  CongestionFigures congestion() const;

  const std::shared_ptr<ConnectionCore>& core() const;

private:
  struct Lease;
  std::shared_ptr<Lease> lease_;
};

// A handshake that did not lead to a connection ends with a reason too.
using ConnectResult = std::expected<Connection, CloseReason>;

} // namespace tarvi_common::net
