#pragma once
// The session's DatagramLink for the share and watch threads: sends on the connection with the
// transport's drop-oldest rule (a share's newest shards matter more than its oldest) and reads
// the connection's round-trip estimate. Each link holds a connection handle of its own, so the
// connection stays open as long as its last holder.
#include "common/src/datagram/datagram_link.h"
#include "common/src/net/connection.h"

#include <memory>

namespace tarvi_client::net {

class ConnectionDatagramLink : public tarvi_common::datagram::DatagramLink {
public:
  explicit ConnectionDatagramLink(tarvi_common::net::Connection connection)
      : connection_(std::move(connection)) {}

  // Every failure (closed connection, datagram too large, no datagrams) loses the datagram.
  void send(std::span<const uint8_t> datagram) override { connection_.send_datagram(datagram); }
  std::chrono::microseconds rtt() const override { return connection_.rtt(); }

private:
  tarvi_common::net::Connection connection_;
};

inline std::shared_ptr<tarvi_common::datagram::DatagramLink>
make_datagram_link(tarvi_common::net::Connection connection) {
  return std::make_shared<ConnectionDatagramLink>(std::move(connection));
}

} // namespace tarvi_client::net
