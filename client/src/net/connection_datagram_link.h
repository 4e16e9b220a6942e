#pragma once
// The session's DatagramLink for the share and watch threads: sends on the connection, making
// room by dropping the oldest waiting datagrams, and reads its round-trip estimate. Holds a
// handle of its own on the connection; any thread may use it, and once the connection has
// closed every send is lost without a word.
#include "common/src/datagram/datagram_link.h"
#include "common/src/net/connection.h"

namespace tarvi_client::net {

class ConnectionDatagramLink : public tarvi_common::datagram::DatagramLink {
public:
  explicit ConnectionDatagramLink(tarvi_common::net::Connection connection)
      : connection_(std::move(connection)) {}
  void send(std::span<const uint8_t> datagram) override { connection_.send_datagram(datagram); }
  std::chrono::microseconds rtt() const override { return connection_.rtt(); }

private:
  tarvi_common::net::Connection connection_;
};

}  // namespace tarvi_client::net
