#pragma once
// The voice engine's way out: its datagrams go on the session's connection, dropped while the
// connection's datagram buffer is nearly full. Holds a handle of its own on the connection.
#include "client/src/core/voice_link.h"
#include "common/src/net/connection.h"

namespace tarvi_client::net {

class ConnectionVoiceLink : public voice::VoiceLink {
public:
  explicit ConnectionVoiceLink(tarvi_common::net::Connection connection)
      : connection_(std::move(connection)) {}
  void send_unless_full(tarvi_common::wire::SharedBytes datagram) override {
    if (datagram)
      connection_.send_datagram_unless_full(*datagram);
  }

private:
  tarvi_common::net::Connection connection_;
};

} // namespace tarvi_client::net
