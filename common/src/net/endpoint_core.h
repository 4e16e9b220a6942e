#pragma once
// The shared state behind an Endpoint: the socket, the receive loop and the table that routes
// packets to connections by connection ID.
#include "common/src/net/signal.h"
#include "common/src/net/tls_config.h"

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>
#include <deque>
#include <memory>
#include <ngtcp2/ngtcp2.h>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvi_common::net {

class ConnectionCore;

class EndpointCore : public std::enable_shared_from_this<EndpointCore> {
public:
  EndpointCore(const asio::any_io_executor& executor, asio::ip::udp::socket socket,
               std::optional<ServerConfig> server);
  ~EndpointCore();

  const asio::any_io_executor& executor() const { return executor_; }
  const asio::ip::udp::endpoint& local() const { return local_; }
  bool is_v6() const { return local_.address().is_v6(); }
  // `remote` as the socket addresses it: IPv4 peers of a dual-stack socket as IPv4-mapped.
  asio::ip::udp::endpoint socket_address(const asio::ip::udp::endpoint& remote) const;

  void start();
  // Closes the socket and ends every connection.
  void shut_down();
  bool is_shut_down() const { return shut_down_; }

  void send(const asio::ip::udp::endpoint& remote, std::span<const uint8_t> packet);
  // Sends packets of `segment` bytes each (the last may be shorter), in one system call where
  // the kernel segments UDP.
  void send_segments(const asio::ip::udp::endpoint& remote, std::span<const uint8_t> packets,
                     size_t segment);

  // Connection IDs by which packets reach a connection.
  void add_id(const ngtcp2_cid& id, const std::shared_ptr<ConnectionCore>& core);
  void remove_id(const ngtcp2_cid& id);

  void adopt(const std::shared_ptr<ConnectionCore>& core);
  // A connection whose end is final leaves the endpoint.
  void release(ConnectionCore* core);
  // Server role: a connection whose handshake is done waits for accept().
  void handshake_done(const std::shared_ptr<ConnectionCore>& core);

  size_t connection_count() const { return connections_.size(); }

  std::deque<std::shared_ptr<ConnectionCore>> accepted;
  Signal accept_signal;
  Signal idle_signal;

private:
  void receive();
  void on_packet(const asio::ip::udp::endpoint& from, std::span<const uint8_t> packet);
  void accept_initial(const asio::ip::udp::endpoint& from, std::span<const uint8_t> packet);

  asio::any_io_executor executor_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint local_;
  std::optional<ServerConfig> server_;
  bool shut_down_ = false;
  bool receiving_ = false;
  bool segmentation_ = true; // off once the kernel refused it
  std::vector<uint8_t> buffer_;
  asio::ip::udp::endpoint from_;
  std::unordered_map<std::string, std::weak_ptr<ConnectionCore>> by_id_;
  std::vector<std::shared_ptr<ConnectionCore>> connections_;
  // Connections that got packets in the current batch; each writes once after it.
  std::vector<std::shared_ptr<ConnectionCore>> touched_;
};

} // namespace tarvi_common::net
