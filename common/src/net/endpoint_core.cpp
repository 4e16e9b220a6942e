/*
 * Drives many connections over one UDP socket: it waits until the socket is readable, reads a
 * batch, routes each packet by its destination connection ID and then lets the connections that
 * got packets write. A packet with an unknown ID can start a connection only if there is a server
 * configuration. The routing table holds weak references, so it keeps no connection alive;
 * connections_ does that until release(). Nothing here takes a lock, so all calls belong on the
 * thread that runs the executor.
 */
#include "common/src/net/endpoint_core.h"

#include "common/src/net/connection_core.h"
#include "platform/src/log.h"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

namespace tarvi_common::net {

namespace {

// Drains this many packets from the socket before the connections that got them write.
constexpr int RECEIVE_BATCH = 64;

std::string id_key(const uint8_t* data, size_t len) {
  return std::string(reinterpret_cast<const char*>(data), len);
}

} // namespace

// The 65536-byte buffer exceeds what UDP's 16-bit length field can express, so no datagram is cut
// short.
EndpointCore::EndpointCore(const asio::any_io_executor& executor, asio::ip::udp::socket socket,
                           std::optional<ServerConfig> server)
    : accept_signal(executor), idle_signal(executor), executor_(executor),
      socket_(std::move(socket)), server_(std::move(server)), buffer_(65536) {
  std::error_code error;
  local_ = socket_.local_endpoint(error);
  // Non-blocking mode lets the receive loop read until the socket is empty without stalling the
  // thread.
  socket_.non_blocking(true, error);
}

EndpointCore::~EndpointCore() = default;

asio::ip::udp::endpoint EndpointCore::socket_address(const asio::ip::udp::endpoint& remote) const {
  if (is_v6() && remote.address().is_v4())
    return {asio::ip::make_address_v6(asio::ip::v4_mapped, remote.address().to_v4()),
            remote.port()};
  return remote;
}

void EndpointCore::start() {
  receive();
}

void EndpointCore::receive() {
  // At most one wait is outstanding; receiving_ stays set until its handler runs.
  if (shut_down_ || receiving_)
    return;
  receiving_ = true;
  // The captured shared_ptr keeps the core alive during the wait. Closing the socket in
  // shut_down() completes the wait with an error, which ends the loop and frees that reference.
  socket_.async_wait(
      asio::ip::udp::socket::wait_read, [self = shared_from_this()](const std::error_code& error) {
        self->receiving_ = false;
        if (error || self->shut_down_)
          return;
        // With 100 packets waiting, 64 are read now and the other 36 after the next wait, so other
        // handlers get their turn in between.
        for (int i = 0; i < RECEIVE_BATCH && !self->shut_down_; ++i) {
          std::error_code read_error;
          size_t n =
              self->socket_.receive_from(asio::buffer(self->buffer_), self->from_, 0, read_error);
          if (read_error)
            break;
          self->on_packet(self->from_, {self->buffer_.data(), n});
        }
        // The connections write (acknowledgements first of all) in the next turn, after the
        // readers this batch woke: what arrived is handed on before the sends' system calls.
        if (!self->touched_.empty())
          asio::post(self->executor_, [self, touched = std::move(self->touched_)] {
            // The moved list owns these connections, so one released before this turn still exists
            // when write() is called.
            for (auto& core : touched)
              core->write();
          });
        self->touched_.clear();
        self->receive();
      });
}

void EndpointCore::on_packet(const asio::ip::udp::endpoint& from, std::span<const uint8_t> packet) {
  // ngtcp2 asserts that a packet is not empty; an empty datagram from anyone must not stop us.
  if (packet.empty())
    return;
  ngtcp2_version_cid vc;
  // Short-header packets don't carry the length of their ID, so the 8 here must match the IDs that
  // connections register, or the lookup misses.
  int rv = ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), 8);
  if (rv != 0 && rv != NGTCP2_ERR_VERSION_NEGOTIATION)
    return; // not a QUIC packet we can read
  auto it = by_id_.find(id_key(vc.dcid, vc.dcidlen));
  if (it != by_id_.end()) {
    // An expired entry belongs to a connection already let go; its late packets are dropped and
    // don't start a new one.
    if (auto core = it->second.lock()) {
      core->on_packet(from, packet);
      if (std::find(touched_.begin(), touched_.end(), core) == touched_.end())
        touched_.push_back(std::move(core));
    }
    return;
  }
  if (!server_)
    return;
  if (rv == NGTCP2_ERR_VERSION_NEGOTIATION) {
    // A client of another QUIC version learns which one we speak.
    std::array<uint8_t, 256> reply;
    const uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    uint8_t unused = 0;
    // The IDs are swapped: the client's source ID becomes the reply's destination, by which the
    // client recognises it.
    ngtcp2_ssize n = ngtcp2_pkt_write_version_negotiation(reply.data(), reply.size(), unused,
                                                          vc.scid, vc.scidlen, vc.dcid, vc.dcidlen,
                                                          versions, std::size(versions));
    if (n > 0)
      send(from, {reply.data(), static_cast<size_t>(n)});
    return;
  }
  accept_initial(from, packet);
}

void EndpointCore::accept_initial(const asio::ip::udp::endpoint& from,
                                  std::span<const uint8_t> packet) {
  ngtcp2_pkt_hd header;
  // Only a packet that can open a connection passes; strays for unknown connections end here
  // without a reply.
  if (ngtcp2_accept(&header, packet.data(), packet.size()) != 0)
    return;
  auto core = std::make_shared<ConnectionCore>(*this, true);
  if (auto started = core->start_server(from, header, *server_); !started) {
    tarvi::log::target("tarvi_common::net")
        ->warn("can't accept a connection: {}", started.error().text());
    return;
  }
  // Listed before the packet is handled, so that a release() during the handling finds it.
  connections_.push_back(core);
  core->on_packet(from, packet);
  touched_.push_back(std::move(core));
}

void EndpointCore::send(const asio::ip::udp::endpoint& remote, std::span<const uint8_t> packet) {
  if (shut_down_)
    return;
  std::error_code error;
  // A full socket buffer loses the packet, as the network might; QUIC recovers it.
  socket_.send_to(asio::buffer(packet.data(), packet.size()), remote, 0, error);
}

void EndpointCore::send_segments(const asio::ip::udp::endpoint& remote,
                                 std::span<const uint8_t> packets, size_t segment) {
  if (shut_down_ || packets.empty())
    return;
  // A zero segment must not reach the loop at the end, which would never advance.
  if (packets.size() <= segment || segment == 0) {
    send(remote, packets);
    return;
  }
  if (segmentation_) {
    iovec iov{const_cast<uint8_t*>(packets.data()), packets.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(remote.data());
    message.msg_namelen = static_cast<socklen_t>(remote.size());
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    // This control message tells the kernel where to cut the single buffer into datagrams. Its
    // value has 16 bits, so segment must not exceed 65535.
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(header), &size, sizeof size);
    ssize_t rv;
    do {
      rv = ::sendmsg(socket_.native_handle(), &message, 0);
    } while (rv < 0 && errno == EINTR);
    if (rv >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
      return; // sent, or lost as the network might lose it
    // Other errors drop the batch but keep segmentation on. The four named here fall through, and
    // the same batch goes out again packet by packet.
    if (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT && errno != EOPNOTSUPP)
      return;
    segmentation_ = false; // this kernel or device cannot: one packet per call from now on
  }
  // For example, 3000 bytes with a segment of 1200 go out as 1200, 1200 and 600.
  for (size_t at = 0; at < packets.size(); at += segment)
    send(remote, packets.subspan(at, std::min(segment, packets.size() - at)));
}

void EndpointCore::add_id(const ngtcp2_cid& id, const std::shared_ptr<ConnectionCore>& core) {
  by_id_[id_key(id.data, id.datalen)] = core;
}

void EndpointCore::remove_id(const ngtcp2_cid& id) {
  by_id_.erase(id_key(id.data, id.datalen));
}

void EndpointCore::adopt(const std::shared_ptr<ConnectionCore>& core) {
  connections_.push_back(core);
}

void EndpointCore::release(ConnectionCore* core) {
  // These erasures can drop the last reference, so a caller that still uses the connection must
  // hold its own. Clearing it from accepted keeps accept() from handing out one that has ended.
  std::erase_if(connections_, [core](const auto& c) { return c.get() == core; });
  std::erase_if(accepted, [core](const auto& c) { return c.get() == core; });
  std::erase_if(touched_, [core](const auto& c) { return c.get() == core; });
  if (connections_.empty())
    idle_signal.notify();
}

void EndpointCore::handshake_done(const std::shared_ptr<ConnectionCore>& core) {
  accepted.push_back(core);
  accept_signal.notify();
}

void EndpointCore::shut_down() {
  if (shut_down_)
    return;
  // The connections' last closes go out before the socket closes.
  auto connections = connections_;
  // Iterates over a copy, because a release() during the loop would change connections_.
  for (auto& core : connections)
    core->shut_down();
  // Set only after the loop, since send() discards everything once this is true.
  shut_down_ = true;
  std::error_code error;
  socket_.close(error);
  connections_.clear();
  accepted.clear();
  touched_.clear();
  by_id_.clear();
  // Notified last, so the woken coroutines see no connections and the shut-down flag set.
  idle_signal.notify();
  accept_signal.notify();
}

} // namespace tarvi_common::net
