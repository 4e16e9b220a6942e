/*
 * Drives one QUIC connection, with one stream opened by the client and datagrams beside it, on top
 * of ngtcp2 and GnuTLS. Incoming packets enter through on_packet(); ngtcp2 then calls the static
 * callbacks, which fill queues and wake waiting coroutines with notify(). In the other direction
 * write_all() and queue_datagram() fill outgoing queues that write() turns into packets.
 * Connection state belongs to the executor's thread, and calls from elsewhere are dispatched or
 * posted to it. The connection leaves Open for Closing or Draining and ends in Final, or goes
 * there directly; record() keeps the first reason given for the end.
 */
#include "common/src/net/connection_core.h"

#include "common/src/net/any_server.h"
#include "common/src/net/endpoint_core.h"
#include "common/src/net/floored_controller.h"
#include "common/src/net/quic_constants.h"
#include "platform/src/log.h"

#include <algorithm>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace tarvi_common::net {

namespace {

// Flow-control windows and the send buffer: large enough that a loopback or LAN path is not
// held back by them, small enough to bound what one connection keeps in memory.
constexpr uint64_t STREAM_WINDOW = 8 * 1024 * 1024;
constexpr uint64_t CONNECTION_WINDOW = 16 * 1024 * 1024;
constexpr uint64_t SEND_BUFFER_LIMIT = 8 * 1024 * 1024;
// Stream data is buffered and released in whole chunks of this size, so a full send buffer of 8
// MiB is 128 chunks.
constexpr size_t SEND_CHUNK = 64 * 1024;
// Datagrams that arrived and wait to be read; the oldest go first past either bound.
constexpr size_t DATAGRAMS_IN_COUNT = 4096;
// The two bounds meet at an average of 1,024 bytes: larger datagrams reach the byte bound first,
// smaller ones the count.
constexpr size_t DATAGRAMS_IN_BYTES = 4 * 1024 * 1024;
// Packets written in one go before the thread is given back to other work.
constexpr int WRITE_BURST = 128;
// A batch of packets sent in one system call (UDP segmentation offload).
constexpr size_t MAX_SEGMENTS = 32;
constexpr size_t MAX_SEGMENT = 1500;
constexpr size_t ID_LENGTH = 8;
// Our largest DATAGRAM frame, so that any datagram that fits a packet is accepted.
constexpr uint64_t MAX_DATAGRAM_FRAME = 65535;

// ngtcp2 gets the same clock that asio::steady_timer uses, so arm_timer() can turn an expiry
// straight into a time point without converting between clocks.
ngtcp2_tstamp now() {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

ConnectionCore* core_of(void* self) {
  return static_cast<ConnectionCore*>(self);
}

void random_bytes(uint8_t* dest, size_t len) {
  (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, len);
}

void on_rand(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) {
  random_bytes(dest, len);
}

// The path only borrows the addresses: both endpoints must outlive it. The casts are there because
// ngtcp2's address type has no const.
ngtcp2_path path_of(const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& remote) {
  ngtcp2_path path{};
  path.local.addr = const_cast<sockaddr*>(local.data());
  path.local.addrlen = static_cast<ngtcp2_socklen>(local.size());
  path.remote.addr = const_cast<sockaddr*>(remote.data());
  path.remote.addrlen = static_cast<ngtcp2_socklen>(remote.size());
  return path;
}

std::shared_ptr<spdlog::logger> logger() {
  return tarvi::log::target("tarvi_common::net");
}

} // namespace

ConnectionCore::ConnectionCore(EndpointCore& endpoint, bool server)
    : endpoint_(&endpoint), executor_(endpoint.executor()), server_(server),
      timer_(std::make_unique<asio::steady_timer>(endpoint.executor())),
      batch_(MAX_SEGMENTS * MAX_SEGMENT), changed_(std::make_unique<Signal>(endpoint.executor())) {}

// finish() deletes the ngtcp2 connection itself and clears the pointer, so this covers a
// connection that is destroyed without having been finished.
ConnectionCore::~ConnectionCore() {
  if (conn_)
    ngtcp2_conn_del(conn_);
}

// Both start functions set tls_ before calling this, because the session is tied to the new
// connection here. `header` is the client's first packet on a server, where it is dereferenced,
// and null on a client.
tarvi::Result<void> ConnectionCore::make_conn(const asio::ip::udp::endpoint& remote,
                                              const ngtcp2_cid& dcid, const ngtcp2_cid& scid,
                                              const ngtcp2_pkt_hd* header) {
  remote_ = remote;
  ngtcp2_callbacks callbacks{};
  callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
  callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  callbacks.handshake_completed = &ConnectionCore::on_handshake_completed;
  callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
  callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
  callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
  callbacks.recv_stream_data = &ConnectionCore::on_stream_data;
  callbacks.acked_stream_data_offset = &ConnectionCore::on_acked_stream_data;
  callbacks.stream_open = &ConnectionCore::on_stream_open;
  callbacks.stream_close = &ConnectionCore::on_stream_close;
  callbacks.recv_stateless_reset = &ConnectionCore::on_stateless_reset;
  callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
  callbacks.rand = on_rand;
  callbacks.get_new_connection_id = &ConnectionCore::on_new_connection_id;
  callbacks.remove_connection_id = &ConnectionCore::on_remove_connection_id;
  callbacks.update_key = ngtcp2_crypto_update_key_cb;
  callbacks.stream_reset = &ConnectionCore::on_stream_reset;
  callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  callbacks.recv_datagram = &ConnectionCore::on_datagram;
  callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;

  ngtcp2_settings settings;
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now();
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  // Path-MTU discovery stays on; 1,452 bytes of UDP payload carry a 1,160-byte datagram with
  // room to spare, and even the 1,200 bytes every path takes do.
  settings.max_tx_udp_payload_size = 1452;
  settings.max_window = CONNECTION_WINDOW;
  settings.max_stream_window = STREAM_WINDOW;
  if (header && header->tokenlen) {
    settings.token = header->token;
    settings.tokenlen = header->tokenlen;
  }

  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_data = CONNECTION_WINDOW;
  params.initial_max_stream_data_bidi_local = STREAM_WINDOW;
  params.initial_max_stream_data_bidi_remote = STREAM_WINDOW;
  params.initial_max_stream_data_uni = 0;
  // The one stream is the client's: the server may open none, the client one.
  params.initial_max_streams_bidi = server_ ? 1 : 0;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = static_cast<ngtcp2_duration>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(IDLE_TIMEOUT).count());
  params.max_datagram_frame_size = MAX_DATAGRAM_FRAME;

  const asio::ip::udp::endpoint& local = endpoint_->local();
  ngtcp2_path path = path_of(local, remote_);
  int rv;
  // A server must echo the destination ID of the client's first packet in its transport
  // parameters; the client compares it with the one it sent and fails the handshake on a mismatch.
  if (server_) {
    params.original_dcid = header->dcid;
    params.original_dcid_present = 1;
    params.stateless_reset_token_present = 1;
    random_bytes(params.stateless_reset_token, sizeof params.stateless_reset_token);
    rv = ngtcp2_conn_server_new(&conn_, &dcid, &scid, &path, header->version, &callbacks, &settings,
                                &params, nullptr, this);
  } else {
    rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                &settings, &params, nullptr, this);
  }
  if (rv != 0)
    return tarvi::fail(fmt::format("can't start a QUIC connection: {}", ngtcp2_strerror(rv)));

  // GnuTLS's callbacks find the connection through the session's pointer.
  conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
    return static_cast<ConnectionCore*>(ref->user_data)->conn_;
  };
  // The session keeps a pointer to conn_ref_, a member of this object, and the lambda reads conn_
  // anew at each call.
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(tls_.get(), &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_.get());
  ngtcp2_conn_set_keep_alive_timeout(
      conn_, static_cast<ngtcp2_duration>(
                 std::chrono::duration_cast<std::chrono::nanoseconds>(KEEP_ALIVE).count()));
  set_window_floor(FLOOR_LOW);
  return {};
}

// The TLS session comes first because make_conn() needs it, and the ID is registered last, so a
// failed start leaves no entry in the endpoint. The destination ID is a random placeholder until
// the server answers with its own; the source ID is the one the endpoint uses to route replies
// here.
tarvi::Result<void> ConnectionCore::start_client(const asio::ip::udp::endpoint& remote,
                                                 const ClientConfig& config) {
  TRY(session, make_client_session(config));
  tls_ = std::move(session);
  alpn_ = config.alpn;
  ngtcp2_cid dcid, scid;
  dcid.datalen = 16;
  random_bytes(dcid.data, dcid.datalen);
  scid.datalen = ID_LENGTH;
  random_bytes(scid.data, scid.datalen);
  TRY_VOID(make_conn(remote, dcid, scid, nullptr));
  endpoint_->add_id(scid, shared_from_this());
  ids_.push_back(scid);
  return {};
}

// The roles of the IDs swap on this side: the client's source ID becomes the destination of our
// packets, and a fresh random ID becomes our source. Two IDs end up registered for one connection.
tarvi::Result<void> ConnectionCore::start_server(const asio::ip::udp::endpoint& remote,
                                                 const ngtcp2_pkt_hd& header,
                                                 const ServerConfig& config) {
  TRY(session, make_server_session(config));
  tls_ = std::move(session);
  alpn_ = config.alpn;
  ngtcp2_cid scid;
  scid.datalen = ID_LENGTH;
  random_bytes(scid.data, scid.datalen);
  TRY_VOID(make_conn(remote, header.scid, scid, &header));
  auto self = shared_from_this();
  endpoint_->add_id(scid, self);
  ids_.push_back(scid);
  // Until the client switches to our ID, its packets carry the one it chose.
  endpoint_->add_id(header.dcid, self);
  ids_.push_back(header.dcid);
  return {};
}

// --- Receiving -----------------------------------------------------------------------------

void ConnectionCore::on_packet(const asio::ip::udp::endpoint& from,
                               std::span<const uint8_t> packet) {
  if (state_ == State::Closing) {
    // Answer the peer's packets with our close again, less often as they keep coming.
    if (++packets_since_close_ >= close_resend_at_ && !close_packet_.empty()) {
      // The threshold doubles with each answer: starting from a threshold of t, repeats follow
      // after t packets, then 2t more, then 4t more. The stored packet is sent again, so ngtcp2 is
      // not asked for anything in this state.
      send_packet(close_packet_);
      packets_since_close_ = 0;
      close_resend_at_ *= 2;
    }
    return;
  }
  // Draining and Final stay silent. A draining endpoint must not send, and in Final conn_ is
  // already gone.
  if (state_ != State::Open)
    return;
  ngtcp2_path path = path_of(endpoint_->local(), from);
  ngtcp2_pkt_info info{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &info, packet.data(), packet.size(), now());
  if (rv != 0) {
    fail(rv);
    return;
  }
  // Nothing is written for an open connection here. Acknowledgements and window updates caused by
  // this packet wait for the next write().
  after_read();
}

// Runs after ngtcp2 has returned, since its callbacks must not write packets and a failed protocol
// check sends a close. on_handshake_completed() therefore only sets a flag, and the follow-up
// happens here, once.
void ConnectionCore::after_read() {
  update_rtt();
  if (handshake_done_ && !handshake_announced_) {
    // Besides preventing a second run, this flag opens the datagram path: write() takes nothing
    // from the outbox and max_datagram_size() returns 0 until it is set.
    handshake_announced_ = true;
    const gnutls_session_t session = tls_.get();
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 ||
        std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != alpn_) {
      ngtcp2_ccerr error;
      ngtcp2_ccerr_default(&error);
      // A TLS alert becomes a QUIC error code by adding 0x100, so this alert, number 120, is sent
      // as 0x178.
      ngtcp2_ccerr_set_tls_alert(&error, GNUTLS_A_NO_APPLICATION_PROTOCOL, nullptr, 0);
      // The reason is recorded before the close is sent. send_close() may call finish(), whose own
      // default reason would otherwise be the first and therefore the one kept.
      record(CloseKind::TransportError, error.error_code, "the peer does not speak " + alpn_);
      send_close(error);
      return;
    }
    negotiated_alpn_ = alpn_;
    if (server_) {
      char name[256];
      // `len` goes in as the buffer's capacity and comes back as the name's length; strnlen then
      // keeps a terminating zero out of the string. Without a DNS name from the client,
      // server_name_ stays as it was.
      size_t len = sizeof name;
      unsigned type = 0;
      if (gnutls_server_name_get(session, name, &len, &type, 0) == 0 && type == GNUTLS_NAME_DNS)
        server_name_.assign(name, strnlen(name, len));
      endpoint_->handshake_done(shared_from_this());
    } else {
      peer_certificate_ = AnyServer::leaf_certificate(session);
      // Only the client opens the stream. The server learns its ID in on_stream_open(), when the
      // first frame for it arrives. If opening fails, stream_id_ is not set here and write_all()
      // keeps waiting for it.
      int64_t id = -1;
      if (int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv == 0)
        stream_id_ = id;
      else
        logger()->warn("can't open the stream: {}", ngtcp2_strerror(rv));
    }
    notify();
  }
}

int ConnectionCore::on_handshake_completed(ngtcp2_conn*, void* self) {
  core_of(self)->handshake_done_ = true;
  return 0;
}

int ConnectionCore::on_stream_open(ngtcp2_conn* conn, int64_t stream_id, void* self) {
  ConnectionCore* core = core_of(self);
  // The transport parameters allow the client one bidirectional stream and nothing else.
  if (core->stream_id_ < 0 && ngtcp2_is_bidi_stream(stream_id) &&
      !ngtcp2_conn_is_local_stream(conn, stream_id)) {
    core->stream_id_ = stream_id;
    core->notify();
  }
  return 0;
}

int ConnectionCore::on_stream_data(ngtcp2_conn*, uint32_t flags, int64_t stream_id, uint64_t,
                                   const uint8_t* data, size_t len, void* self, void*) {
  ConnectionCore* core = core_of(self);
  if (stream_id != core->stream_id_)
    return 0;
  // The bytes are copied because ngtcp2 lends them only for the duration of the callback. No
  // flow-control credit is returned here but in read_chunk(), so a slow reader holds the peer back
  // and received_ cannot grow past the window.
  if (len)
    core->received_.emplace_back(data, data + len);
  // The end of the stream can come with the last bytes or alone with no data, so it is checked
  // apart from the length.
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
    core->stream_finished_ = true;
  core->notify();
  return 0;
}

int ConnectionCore::on_acked_stream_data(ngtcp2_conn*, int64_t stream_id, uint64_t offset,
                                         uint64_t len, void* self, void*) {
  ConnectionCore* core = core_of(self);
  if (stream_id != core->stream_id_)
    return 0;
  // Chunks are freed only whole. With send_base_ at 0, two chunks of 65,536 bytes and data
  // acknowledged up to 100,000, the first ends at 65,536 and goes; the second ends at 131,072 and
  // stays. The chunk at write_chunk_ is kept even if all its bytes are acknowledged, because
  // write_pos_ points into it and it may still grow. Removing a front chunk shifts the index by
  // one.
  const uint64_t acked = offset + len;
  bool freed = false;
  while (!core->send_chunks_.empty() &&
         core->send_base_ + core->send_chunks_.front().size() <= acked && core->write_chunk_ > 0) {
    core->send_base_ += core->send_chunks_.front().size();
    core->send_chunks_.pop_front();
    --core->write_chunk_;
    freed = true;
  }
  // Frees room in the send buffer, which a suspended write_all() may be waiting for.
  if (freed)
    core->notify();
  return 0;
}

int ConnectionCore::on_stream_close(ngtcp2_conn*, uint32_t, int64_t stream_id, uint64_t, void* self,
                                    void*) {
  ConnectionCore* core = core_of(self);
  // A stream that closes after its end was received is a normal finish; without that end, the
  // reader would wait for data that can't come.
  if (stream_id == core->stream_id_ && !core->stream_finished_) {
    core->stream_broken_ = true;
    core->notify();
  }
  return 0;
}

int ConnectionCore::on_stream_reset(ngtcp2_conn*, int64_t stream_id, uint64_t, uint64_t, void* self,
                                    void*) {
  ConnectionCore* core = core_of(self);
  if (stream_id == core->stream_id_) {
    core->stream_broken_ = true;
    core->notify();
  }
  return 0;
}

int ConnectionCore::on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                       void* self) {
  // ngtcp2 reports a stateless reset with the same draining error as a close from the peer. fail()
  // uses this flag to tell them apart.
  core_of(self)->reset_received_ = true;
  return 0;
}

int ConnectionCore::on_datagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t len,
                                void* self) {
  ConnectionCore* core = core_of(self);
  // The new datagram is added first and the bounds are applied after: with 4,096 waiting, the next
  // makes 4,097 and the oldest is dropped. The newest survives, since a single frame of at most
  // 65,535 bytes is far below the byte bound.
  core->datagrams_in_.emplace_back(data, data + len);
  core->datagrams_in_bytes_ += len;
  while (core->datagrams_in_.size() > DATAGRAMS_IN_COUNT ||
         core->datagrams_in_bytes_ > DATAGRAMS_IN_BYTES) {
    core->datagrams_in_bytes_ -= core->datagrams_in_.front().size();
    core->datagrams_in_.pop_front();
  }
  core->notify();
  return 0;
}

int ConnectionCore::on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len,
                                         void* self) {
  ConnectionCore* core = core_of(self);
  random_bytes(cid->data, len);
  cid->datalen = len;
  random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
  // The ID must be known to the endpoint before the peer starts using it, or packets carrying it
  // would find no connection. ids_ mirrors what was registered, so that finish() can remove it
  // all.
  if (core->endpoint_) {
    core->endpoint_->add_id(*cid, core->shared_from_this());
    core->ids_.push_back(*cid);
  }
  return 0;
}

int ConnectionCore::on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* self) {
  ConnectionCore* core = core_of(self);
  if (core->endpoint_)
    core->endpoint_->remove_id(*cid);
  std::erase_if(core->ids_, [&](const ngtcp2_cid& id) { return ngtcp2_cid_eq(&id, cid); });
  return 0;
}

// --- Sending -------------------------------------------------------------------------------

void ConnectionCore::send_packet(std::span<const uint8_t> packet) {
  if (endpoint_)
    endpoint_->send(remote_, packet);
}

// Requests made before the posted task runs collapse into one write. The task clears the flag
// before it calls write(), so that a full burst can schedule the next one. It holds only a weak
// pointer and does nothing if the connection is gone by then.
void ConnectionCore::schedule_write() {
  if (write_scheduled_ || state_ != State::Open)
    return;
  write_scheduled_ = true;
  asio::post(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->write_scheduled_ = false;
      self->write();
    }
  });
}

// Each round puts one thing into the packet at `buf`: a datagram first, then stream data, and
// otherwise whatever ngtcp2 itself has to send. Rounds that leave the packet unfinished do not
// count towards the burst. Anything the windows or the pacer hold back stays queued for a later
// call.
void ConnectionCore::write() {
  if (state_ != State::Open || !conn_)
    return;
  const ngtcp2_tstamp ts = now();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  const size_t max = std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), MAX_SEGMENT);
  // Packets go out in batches of equal-sized segments (the last may be shorter), one system
  // call each. A packet that ngtcp2 is still filling (NGTCP2_ERR_WRITE_MORE) stays at `buf`.
  size_t batch_len = 0;
  size_t batch_count = 0;
  size_t segment = 0;
  // Sends to remote_ as it stands, so it has to run before remote_ changes. It does not move
  // `buf`; the loop does that once the current packet has its place.
  auto flush = [&] {
    if (batch_count > 0 && endpoint_)
      endpoint_->send_segments(remote_, {batch_.data(), batch_len}, segment);
    batch_len = 0;
    batch_count = 0;
  };
  uint8_t* buf = batch_.data();
  const size_t datagram_limit = max_datagram_size();
  // Lasts for this call only, so the next write() tries the stream again, for instance after the
  // peer has raised its window.
  bool stream_blocked = false;
  std::optional<std::vector<uint8_t>> datagram;
  int packets = 0;
  while (packets < WRITE_BURST) {
    ngtcp2_ssize n;
    if (!datagram && handshake_announced_)
      datagram = outbox_.pop();
    if (datagram && datagram->size() > datagram_limit) {
      datagram.reset(); // larger than the connection can carry: lost, as datagrams may be
      continue;
    }
    if (datagram) {
      int accepted = 0;
      ngtcp2_vec vec{datagram->data(), datagram->size()};
      n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &info, buf, max, &accepted,
                                      NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, ts);
      // ngtcp2 can accept the datagram and still return NGTCP2_ERR_WRITE_MORE, so this comes
      // before the result is looked at; otherwise the datagram would be sent twice. One that was
      // not accepted is kept for the next round.
      if (accepted)
        datagram.reset();
      if (n == NGTCP2_ERR_WRITE_MORE)
        continue;
      // The datagram itself can't be sent, and trying it again would give the same error forever,
      // so it is dropped and the loop goes on.
      if (n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) {
        datagram.reset();
        continue;
      }
    } else if (stream_id_ >= 0 && !stream_blocked && send_written_ < send_end_) {
      std::array<ngtcp2_vec, 16> vecs;
      size_t count = 0;
      // The offset applies to the first chunk only; later ones are offered from their start. A
      // chunk with nothing left to send adds no entry.
      size_t pos = write_pos_;
      for (size_t c = write_chunk_; c < send_chunks_.size() && count < vecs.size(); ++c) {
        auto& chunk = send_chunks_[c];
        if (pos < chunk.size())
          vecs[count++] = {chunk.data() + pos, chunk.size() - pos};
        pos = 0;
      }
      ngtcp2_ssize taken = -1;
      n = ngtcp2_conn_writev_stream(conn_, &ps.path, &info, buf, max, &taken,
                                    NGTCP2_WRITE_STREAM_FLAG_MORE, stream_id_, vecs.data(), count,
                                    ts);
      // Like a datagram, stream bytes may be taken although the packet is not finished, so they
      // are counted before the errors are checked. -1 means that no stream data went in.
      if (taken > 0)
        take_stream_bytes(static_cast<size_t>(taken));
      if (n == NGTCP2_ERR_WRITE_MORE)
        continue;
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
          n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        // The next round falls through to ngtcp2_conn_write_pkt(), which completes a packet
        // already begun and lets acknowledgements out even though the stream can't move.
        stream_blocked = true;
        continue;
      }
    } else {
      n = ngtcp2_conn_write_pkt(conn_, &ps.path, &info, buf, max, ts);
    }
    if (n < 0) {
      if (datagram)
        outbox_.unpop(std::move(*datagram));
      // Packets already built are sent before fail(), which may send a close and end the
      // connection.
      flush();
      fail(static_cast<int>(n));
      return;
    }
    if (n == 0)
      break; // nothing more now, or the window or the pacer says wait
    const size_t size = static_cast<size_t>(n);
    // ngtcp2 names the path of each packet: after the peer moved, the new address.
    asio::ip::udp::endpoint to = remote_;
    if (ps.path.remote.addrlen > 0 && ps.path.remote.addrlen <= sizeof(ngtcp2_sockaddr_union)) {
      std::memcpy(to.data(), ps.path.remote.addr, ps.path.remote.addrlen);
      to.resize(ps.path.remote.addrlen);
    }
    // A batch has one destination and one segment size, and only its last packet may be shorter.
    // After packets of 1,200 bytes, one of 1,452 can't join: the batch goes out to the old
    // address, and the packet moves to the front of the buffer to begin the next. memmove is used
    // because the two places may overlap.
    if (batch_count > 0 && (to != remote_ || size > segment)) {
      flush();
      std::memmove(batch_.data(), buf, size);
    }
    remote_ = to;
    if (batch_count == 0)
      segment = size;
    batch_len += size;
    ++batch_count;
    // A shorter packet has to be the last one: 1,452, 1,452 and 900 bytes go out together as soon
    // as the 900 are added. The batch also ends when the buffer has no room for another packet of
    // full size.
    if (size < segment || batch_count == MAX_SEGMENTS || batch_.size() - batch_len < max)
      flush();
    buf = batch_.data() + batch_len;
    ++packets;
  }
  flush();
  if (datagram)
    outbox_.unpop(std::move(*datagram));
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  arm_timer();
  if (packets == WRITE_BURST)
    schedule_write();
}

// Moves the write position over bytes ngtcp2 has taken. With write_pos_ at 65,000 in a full chunk,
// a last chunk of 1,000 bytes and a count of 1,536, the first step takes 536 and moves on to the
// next chunk; the second takes 1,000 and stays at that chunk's end, where write_all() may append
// more.
void ConnectionCore::take_stream_bytes(size_t count) {
  send_written_ += count;
  while (count > 0 && write_chunk_ < send_chunks_.size()) {
    const size_t left = send_chunks_[write_chunk_].size() - write_pos_;
    const size_t step = std::min(left, count);
    write_pos_ += step;
    count -= step;
    // Move past a full chunk; the last chunk may still grow.
    if (write_pos_ == send_chunks_[write_chunk_].size() &&
        (write_chunk_ + 1 < send_chunks_.size() ||
         send_chunks_[write_chunk_].size() == SEND_CHUNK)) {
      ++write_chunk_;
      write_pos_ = 0;
    }
  }
}

// --- Timers and ends -----------------------------------------------------------------------

void ConnectionCore::arm_timer() {
  if (!timer_)
    return;
  // If the timer is armed for 100 ms and the expiry moves to 80, the timer is moved. If it moves
  // to 130, the timer fires at 100 and is then armed for 130. UINT64_MAX, ngtcp2's value for no
  // expiry, is never earlier than armed_ and so arms nothing.
  ngtcp2_tstamp expiry = state_ == State::Open ? ngtcp2_conn_get_expiry(conn_) : period_end_;
  // A timer that fires before the expiry costs one needless look; moving the timer for every
  // packet costs a system call each. So it is moved only to an earlier time.
  if (expiry >= armed_)
    return;
  armed_ = expiry;
  timer_->expires_at(asio::steady_timer::time_point(std::chrono::nanoseconds(expiry)));
  timer_->async_wait([weak = weak_from_this(), expiry](const std::error_code& error) {
    if (error)
      return;
    // Moving the timer cancels the old wait, but a handler already queued still arrives without an
    // error. Comparing its expiry with armed_ discards it.
    if (auto self = weak.lock(); self && self->armed_ == expiry) {
      // Must be cleared before on_timer(): otherwise arm_timer() would compare against the
      // deadline that has passed and refuse every later one.
      self->armed_ = UINT64_MAX;
      self->on_timer();
    }
  });
}

void ConnectionCore::on_timer() {
  if (state_ == State::Closing || state_ == State::Draining) {
    // The timer may have been armed for an earlier moment while the connection was open, so firing
    // does not prove that the period is over.
    if (now() >= period_end_)
      finish();
    else
      arm_timer();
    return;
  }
  if (state_ != State::Open)
    return;
  if (int rv = ngtcp2_conn_handle_expiry(conn_, now()); rv != 0) {
    fail(rv);
    return;
  }
  update_rtt();
  // Handling the expiry only marks what is due, such as a probe or a retransmission. The write
  // puts it on the wire and arms the timer again.
  write();
}

// The first reason wins, and later calls change nothing. It is stored under the mutex before
// ended_ is published, so a thread that sees the end with acquire ordering also finds the reason.
void ConnectionCore::record(CloseKind kind, uint64_t code, std::string reason) {
  if (ended_.load(std::memory_order_relaxed))
    return;
  {
    std::lock_guard lock(reason_mutex_);
    close_reason_ = CloseReason{kind, code, std::move(reason)};
  }
  ended_.store(true, std::memory_order_release);
  outbox_.close();
  logger()->debug("connection ended: {}", close_reason_->text());
  notify();
}

// Turns an ngtcp2 error into a recorded reason and the right kind of end. The cases that return
// early send no close, because the peer has closed already, is gone or could not use one; those
// that break out of the switch tell the peer through send_close().
void ConnectionCore::fail(int liberr) {
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  switch (liberr) {
  case NGTCP2_ERR_DRAINING: {
    if (reset_received_) {
      record(CloseKind::Reset, 0, {});
    } else {
      const ngtcp2_ccerr* peer = ngtcp2_conn_get_ccerr(conn_);
      std::string reason(reinterpret_cast<const char*>(peer->reason), peer->reasonlen);
      record(peer->type == NGTCP2_CCERR_TYPE_APPLICATION ? CloseKind::ApplicationClosed
                                                         : CloseKind::ConnectionClosed,
             peer->error_code, std::move(reason));
    }
    enter_period(State::Draining);
    return;
  }
  // Our own close is under way already, so its reason and its period stay as they are.
  case NGTCP2_ERR_CLOSING:
    return;
  case NGTCP2_ERR_IDLE_CLOSE:
    record(CloseKind::TimedOut, 0, {});
    finish();
    return;
  case NGTCP2_ERR_DROP_CONN:
    record(CloseKind::TransportError, 0, "the connection was dropped");
    finish();
    return;
  case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
    record(CloseKind::VersionMismatch, 0, {});
    finish();
    return;
  case NGTCP2_ERR_CRYPTO:
    ngtcp2_ccerr_set_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
    record(CloseKind::TransportError, error.error_code, "the TLS handshake failed");
    break;
  default:
    ngtcp2_ccerr_set_liberr(&error, liberr, nullptr, 0);
    record(CloseKind::TransportError, error.error_code, ngtcp2_strerror(liberr));
    break;
  }
  send_close(error);
}

// Callers record the reason first. If no close packet can be written there is nothing to repeat,
// so the connection finishes at once instead of entering the closing period. Otherwise the packet
// is kept for on_packet() to send again.
void ConnectionCore::send_close(const ngtcp2_ccerr& error) {
  if (state_ != State::Open || !conn_)
    return;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info info{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &info, packet_buffer_.data(),
                                                      NGTCP2_MAX_UDP_PAYLOAD_SIZE, &error, now());
  if (n <= 0) {
    finish();
    return;
  }
  close_packet_.assign(packet_buffer_.data(), packet_buffer_.data() + n);
  send_packet(close_packet_);
  enter_period(State::Closing);
}

void ConnectionCore::enter_period(State state) {
  // The state is set first because arm_timer() looks at it to choose between ngtcp2's expiry and
  // period_end_. With a probe timeout of 100 ms the period lasts 300 ms.
  state_ = state;
  // The closing and draining periods last three times the probe timeout (RFC 9000, 10.2).
  period_end_ = now() + 3 * ngtcp2_conn_get_pto(conn_);
  arm_timer();
}

// Releases everything the connection holds and may be called more than once. Stream data and
// datagrams that were not read by now are lost.
void ConnectionCore::finish() {
  if (state_ == State::Final)
    return;
  // The endpoint may hold the last reference, and removing the IDs or releasing the connection
  // could destroy this object in the middle of the function.
  auto self = shared_from_this();
  // Takes effect only if no reason was recorded earlier.
  record(CloseKind::LocallyClosed, 0, {});
  state_ = State::Final;
  if (timer_) {
    timer_->cancel();
    timer_.reset();
  }
  if (endpoint_) {
    for (const ngtcp2_cid& id : ids_)
      endpoint_->remove_id(id);
    ids_.clear();
    // The pointer is cleared before the call, so anything that reaches this connection from
    // release() or later finds no endpoint and sends nothing.
    EndpointCore* endpoint = std::exchange(endpoint_, nullptr);
    endpoint->release(this);
  }
  tls_.reset();
  if (conn_) {
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  // Goes after ngtcp2_conn_del(), because ngtcp2 refers to the stream bytes in these chunks until
  // they are acknowledged or the connection is deleted.
  send_chunks_.clear();
  received_.clear();
  datagrams_in_.clear();
  // Wake the waiters, then let the timer go while the endpoint's thread still runs: a handle
  // kept elsewhere may outlive the io_context. Waiters find the end before they wait again.
  notify();
  changed_.reset();
}

// Works once: the first call leaves Open, so a later one returns early and can't replace the code
// or the reason.
void ConnectionCore::close(uint64_t code, std::string_view reason) {
  if (state_ != State::Open || !conn_)
    return;
  record(CloseKind::LocallyClosed, code, std::string(reason));
  ngtcp2_ccerr error;
  ngtcp2_ccerr_default(&error);
  ngtcp2_ccerr_set_application_error(&error, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                     reason.size());
  send_close(error);
}

// The close packet is sent once and the closing period is skipped, so later packets from the peer
// get no answer. A connection that is already closing or draining is just finished.
void ConnectionCore::shut_down() {
  close(CLOSE_CODE, {});
  finish();
}

void ConnectionCore::close_from_any_thread(uint64_t code, std::string reason) {
  // After the end the endpoint's thread may be gone, so nothing is sent there.
  if (has_ended())
    return;
  // Runs at once if the caller is already on the executor's thread, otherwise later. The reason is
  // moved into the handler because it has to outlive this call.
  asio::dispatch(executor_, [weak = weak_from_this(), code, reason = std::move(reason)] {
    if (auto self = weak.lock())
      self->close(code, reason);
  });
}

// --- What the application asks ---------------------------------------------------------------

std::optional<CloseReason> ConnectionCore::close_reason() const {
  std::lock_guard lock(reason_mutex_);
  return close_reason_;
}

tarvi::Error ConnectionCore::end_error() const {
  auto reason = close_reason();
  return tarvi::Error(reason ? reason->text() : "closed").context("the connection has ended");
}

std::chrono::microseconds ConnectionCore::rtt() const {
  return std::chrono::microseconds(rtt_us_.load(std::memory_order_relaxed));
}

void ConnectionCore::update_rtt() {
  if (!conn_)
    return;
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  // ngtcp2 counts in nanoseconds: 25,000,000 become 25,000 microseconds. The value is atomic so
  // that rtt() can read it without touching conn_.
  rtt_us_.store(static_cast<int64_t>(info.smoothed_rtt / 1000), std::memory_order_relaxed);
}

size_t ConnectionCore::max_datagram_size() const {
  if (!conn_ || !handshake_announced_)
    return 0;
  const ngtcp2_transport_params* params = ngtcp2_conn_get_remote_transport_params(conn_);
  if (!params || params->max_datagram_frame_size == 0)
    return 0;
  const size_t dcid = ngtcp2_conn_get_dcid(conn_)->datalen;
  // Short header (1 + ID + up to 4 packet-number bytes), the AEAD tag, then the DATAGRAM frame's
  // type and a length of up to 2 bytes.
  const size_t overhead = 1 + dcid + 4 + 16 + 3;
  const size_t payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  // With an 8-byte ID the overhead is 32 bytes, which leaves 1,420 of a 1,452-byte payload and
  // 1,168 of 1,200.
  size_t limit = payload > overhead ? payload - overhead : 0;
  // The peer's limit covers the whole frame, including its 3 bytes of type and length. A limit of
  // 1,000 therefore allows 997 bytes of data, and a limit of 3 or less allows none.
  if (params->max_datagram_frame_size < limit + 3)
    limit = params->max_datagram_frame_size > 3 ? params->max_datagram_frame_size - 3 : 0;
  return limit;
}

CongestionFigures ConnectionCore::congestion() const {
  CongestionFigures figures;
  if (!conn_)
    return figures;
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  figures.window = info.cwnd;
  figures.ssthresh = info.ssthresh;
  figures.bytes_in_flight = info.bytes_in_flight;
#ifdef NGTCP2_CWND_FLOOR
  figures.controller_window = ngtcp2_conn_get_cc_cwnd(conn_);
  figures.floor = ngtcp2_conn_get_cwnd_floor(conn_);
#else
  // Without the floor support there is just one window to report, and `floor` keeps its default.
  figures.controller_window = info.cwnd;
#endif
  return figures;
}

void ConnectionCore::set_window_floor(uint64_t floor) {
  if (!conn_)
    return;
#ifdef NGTCP2_CWND_FLOOR
  ngtcp2_conn_set_cwnd_floor(conn_, floor);
  // A raised window may let waiting packets go.
  schedule_write();
#else
  (void)floor;
  warn_window_floor_unavailable();
#endif
}

void ConnectionCore::set_window_floor_soon(uint64_t floor) {
  if (has_ended())
    return;
  asio::dispatch(executor_, [weak = weak_from_this(), floor] {
    if (auto self = weak.lock())
      self->set_window_floor(floor);
  });
}

// The size is not checked here: a datagram too large for the connection is accepted and then
// dropped in write(). False is returned only for Refused; an outcome that is neither Queued nor
// Refused returns true without posting a write.
bool ConnectionCore::queue_datagram(std::span<const uint8_t> datagram, bool drop_oldest) {
  auto pushed =
      drop_oldest ? outbox_.push_dropping_oldest(datagram) : outbox_.push_unless_full(datagram);
  if (pushed == DatagramOutbox::Push::Queued) {
    asio::post(executor_, [weak = weak_from_this()] {
      if (auto self = weak.lock())
        self->write();
    });
  }
  return pushed != DatagramOutbox::Push::Refused;
}

// True means that something may have changed, not that the caller's condition holds, so callers
// check again in a loop. They treat false as cancellation.
asio::awaitable<bool> ConnectionCore::wait_change() {
  if (!changed_)
    co_return true; // the connection has ended; callers see it and stop waiting
  co_return co_await changed_->wait();
}

// Completes once all bytes are in the send buffer, not when the peer has them. The caller's memory
// must stay valid until then. After an error, part of the bytes may already have been queued or
// sent.
asio::awaitable<tarvi::Result<void>> ConnectionCore::write_all(std::span<const uint8_t> bytes) {
  auto self = shared_from_this();
  while (!bytes.empty()) {
    if (has_ended())
      co_return std::unexpected(end_error());
    if (stream_broken_)
      co_return tarvi::fail("the peer ended the stream");
    // Counts bytes not yet sent as well as those sent but still held for acknowledgement. At 8 MiB
    // the writer waits; when a full chunk at the front is released, 65,536 bytes of room appear.
    const uint64_t buffered = send_end_ - send_base_;
    if (stream_id_ < 0 || buffered >= SEND_BUFFER_LIMIT) {
      if (!co_await wait_change())
        co_return tarvi::fail("cancelled");
      continue;
    }
    size_t room = static_cast<size_t>(SEND_BUFFER_LIMIT - buffered);
    while (room > 0 && !bytes.empty()) {
      if (send_chunks_.empty() || send_chunks_.back().size() == SEND_CHUNK) {
        send_chunks_.emplace_back();
        send_chunks_.back().reserve(SEND_CHUNK); // never reallocated: ngtcp2 keeps pointers
      }
      auto& chunk = send_chunks_.back();
      // With 60,000 bytes in the last chunk and 100,000 to add, the steps are 5,536, 65,536 and
      // 28,928 bytes, as long as there is room.
      const size_t step = std::min({room, bytes.size(), SEND_CHUNK - chunk.size()});
      chunk.insert(chunk.end(), bytes.begin(), bytes.begin() + step);
      bytes = bytes.subspan(step);
      send_end_ += step;
      room -= step;
    }
    // A chunk that was full when ngtcp2 took its last byte is passed already.
    if (write_chunk_ < send_chunks_.size() && write_pos_ == send_chunks_[write_chunk_].size() &&
        write_chunk_ + 1 < send_chunks_.size()) {
      ++write_chunk_;
      write_pos_ = 0;
    }
    write();
  }
  co_return tarvi::Result<void>{};
}

// Returns up to `max` bytes of the stream, or no value at its regular end. Buffered data comes
// before the end and before errors, so what arrived ahead of a failure can still be read until
// finish() clears it. A `max` of 0 gives an empty chunk and consumes nothing.
asio::awaitable<tarvi::Result<std::optional<std::vector<uint8_t>>>>
ConnectionCore::read_chunk(size_t max) {
  auto self = shared_from_this();
  using Out = tarvi::Result<std::optional<std::vector<uint8_t>>>;
  for (;;) {
    if (!received_.empty()) {
      auto& front = received_.front();
      // A chunk of 1,000 bytes read with a `max` of 600 gives 600, then 400, and is removed after
      // the second read. One that fits whole is moved out without copying.
      const size_t step = std::min(max, front.size() - received_pos_);
      std::vector<uint8_t> out;
      if (received_pos_ == 0 && step == front.size()) {
        out = std::move(front);
        received_.pop_front();
      } else {
        out.assign(front.begin() + received_pos_, front.begin() + received_pos_ + step);
        received_pos_ += step;
        if (received_pos_ == front.size()) {
          received_.pop_front();
          received_pos_ = 0;
        }
      }
      // Give the peer back the flow-control credit of what the application took.
      if (conn_ && !has_ended()) {
        // Stream data counts against both the stream's window and the connection's, so both are
        // extended; with only one raised, the other would stop the peer. The scheduled write
        // carries the new limits out.
        ngtcp2_conn_extend_max_stream_offset(conn_, stream_id_, step);
        ngtcp2_conn_extend_max_offset(conn_, step);
        schedule_write();
      }
      co_return Out(std::move(out));
    }
    // Checked before has_ended(), so a stream that finished properly still reads as finished after
    // the connection has closed.
    if (stream_finished_)
      co_return Out(std::nullopt);
    if (has_ended())
      co_return std::unexpected(end_error());
    if (stream_broken_)
      co_return tarvi::fail("the peer ended the stream");
    if (!co_await wait_change())
      co_return tarvi::fail("cancelled");
  }
}

// Unlike stream data, waiting datagrams are no longer handed out once the connection has ended.
std::optional<std::vector<uint8_t>> ConnectionCore::take_datagram() {
  if (has_ended() || datagrams_in_.empty())
    return std::nullopt;
  std::vector<uint8_t> out = std::move(datagrams_in_.front());
  datagrams_in_.pop_front();
  datagrams_in_bytes_ -= out.size();
  return out;
}

asio::awaitable<tarvi::Result<std::vector<uint8_t>>> ConnectionCore::receive_datagram() {
  auto self = shared_from_this();
  for (;;) {
    if (has_ended())
      co_return std::unexpected(end_error());
    if (auto datagram = take_datagram())
      co_return std::move(*datagram);
    // A wake-up may be for stream data, or another reader may have taken the datagram first, so
    // the loop looks again after each one.
    if (!co_await wait_change())
      co_return tarvi::fail("cancelled");
  }
}

} // namespace tarvi_common::net
