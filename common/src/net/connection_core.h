#pragma once
// The state of one QUIC connection on ngtcp2 and GnuTLS. Everything but the outbox, the close
// reason and the round-trip estimate belongs to the endpoint's thread.
#include "common/src/net/close_reason.h"
#include "common/src/net/connection.h"
#include "common/src/net/datagram_outbox.h"
#include "common/src/net/signal.h"
#include "common/src/net/tls_config.h"

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvi_common::net {

class EndpointCore;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
public:
  ConnectionCore(EndpointCore& endpoint, bool server);
  ~ConnectionCore();
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  // Set-up, before the first write. The core must already be owned by a shared_ptr.
  tarvi::Result<void> start_client(const asio::ip::udp::endpoint& remote,
                                   const ClientConfig& config);
  tarvi::Result<void> start_server(const asio::ip::udp::endpoint& remote,
                                   const ngtcp2_pkt_hd& header, const ServerConfig& config);

  // Endpoint thread.
  void on_packet(const asio::ip::udp::endpoint& from, std::span<const uint8_t> packet);
  void write();
  void schedule_write();
  void close(uint64_t code, std::string_view reason);
  // The endpoint goes away: a last close goes out, then everything is let go.
  void shut_down();
  bool has_ended() const { return ended_.load(std::memory_order_acquire); }
  bool handshake_completed() const { return handshake_announced_; }
  // Waits for any change: data, datagrams, the handshake, the end. True unless cancelled.
  asio::awaitable<bool> wait_change();

  asio::awaitable<tarvi::Result<void>> write_all(std::span<const uint8_t> bytes);
  asio::awaitable<tarvi::Result<std::optional<std::vector<uint8_t>>>> read_chunk(size_t max);
  asio::awaitable<tarvi::Result<std::vector<uint8_t>>> receive_datagram();
  std::optional<std::vector<uint8_t>> take_datagram();
  size_t max_datagram_size() const;
  CongestionFigures congestion() const;
  void set_window_floor(uint64_t floor);
  // Any thread: runs set_window_floor on the endpoint's thread, at once when called there.
  void set_window_floor_soon(uint64_t floor);
  std::span<const uint8_t> peer_certificate() const { return peer_certificate_; }
  const std::string& application_protocol() const { return negotiated_alpn_; }
  const std::string& server_name() const { return server_name_; }

  // Any thread.
  bool queue_datagram(std::span<const uint8_t> datagram, bool drop_oldest);
  void close_from_any_thread(uint64_t code, std::string reason);
  std::optional<CloseReason> close_reason() const;
  std::chrono::microseconds rtt() const;
  tarvi::Error end_error() const;

  // ngtcp2 callbacks.
  static int on_handshake_completed(ngtcp2_conn*, void* self);
  static int on_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t offset,
                            const uint8_t* data, size_t len, void* self, void*);
  static int on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset, uint64_t len,
                                  void* self, void*);
  static int on_stream_open(ngtcp2_conn*, int64_t stream_id, void* self);
  static int on_stream_close(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t code,
                             void* self, void*);
  static int on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t final_size, uint64_t code,
                             void* self, void*);
  static int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* self);
  static int on_datagram(ngtcp2_conn*, uint32_t flags, const uint8_t* data, size_t len, void* self);
  static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                                  void* self);
  static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* self);

private:
  enum class State { Open, Closing, Draining, Final };

  tarvi::Result<void> make_conn(const asio::ip::udp::endpoint& remote, const ngtcp2_cid& dcid,
                                const ngtcp2_cid& scid, const ngtcp2_pkt_hd* header);
  void after_read();
  void fail(int liberr);
  void record(CloseKind kind, uint64_t code, std::string reason);
  void send_close(const ngtcp2_ccerr& error);
  void enter_period(State state);
  void finish();
  void arm_timer();
  void on_timer();
  void send_packet(std::span<const uint8_t> packet);
  void take_stream_bytes(size_t count);
  void update_rtt();

  EndpointCore* endpoint_; // null once the connection left the endpoint
  asio::any_io_executor executor_;
  const bool server_;
  State state_ = State::Open;
  ngtcp2_conn* conn_ = nullptr;
  TlsSession tls_;
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::vector<ngtcp2_cid> ids_; // connection IDs the endpoint routes to this connection
  asio::ip::udp::endpoint remote_;
  std::unique_ptr<asio::steady_timer> timer_;
  ngtcp2_tstamp armed_ = UINT64_MAX;
  ngtcp2_tstamp period_end_ = UINT64_MAX;
  std::vector<uint8_t> close_packet_;
  uint64_t packets_since_close_ = 0;
  uint64_t close_resend_at_ = 1;
  bool write_scheduled_ = false;
  bool reset_received_ = false;
  bool handshake_done_ = false;      // set by the callback
  bool handshake_announced_ = false; // acted upon after the packet
  std::string alpn_;
  std::vector<uint8_t> peer_certificate_;
  std::string negotiated_alpn_;
  std::string server_name_;
  std::array<uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> packet_buffer_; // for closes
  std::vector<uint8_t> batch_;                                     // packets on their way out
  std::unique_ptr<Signal> changed_; // null once the connection left the endpoint
  void notify() {
    if (changed_)
      changed_->notify();
  }

  // The stream. Bytes stay in send_chunks_ until the peer acknowledged them.
  int64_t stream_id_ = -1;
  std::deque<std::vector<uint8_t>> send_chunks_;
  uint64_t send_base_ = 0;    // stream offset of send_chunks_.front()[0]
  uint64_t send_end_ = 0;     // stream offset after the last buffered byte
  uint64_t send_written_ = 0; // stream offset up to which ngtcp2 has taken bytes
  size_t write_chunk_ = 0;    // chunk and position of send_written_
  size_t write_pos_ = 0;
  std::deque<std::vector<uint8_t>> received_;
  size_t received_pos_ = 0;      // read position in received_.front()
  bool stream_finished_ = false; // the peer sent FIN and it arrived
  bool stream_broken_ = false;   // reset or stopped by the peer

  std::deque<std::vector<uint8_t>> datagrams_in_;
  size_t datagrams_in_bytes_ = 0;

  DatagramOutbox outbox_;
  std::atomic<bool> ended_{false};
  std::atomic<int64_t> rtt_us_{333'000};
  mutable std::mutex reason_mutex_; // guards close_reason_
  std::optional<CloseReason> close_reason_;
};

} // namespace tarvi_common::net
