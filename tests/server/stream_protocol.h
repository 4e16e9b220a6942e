#pragma once
// Between the transport and the hub: cuts each connection's stream bytes into client messages,
// hands them to the hub and turns its answers into bytes and closes for the transport.
#include "common/src/wire/frame.h"
#include "common/src/wire/message_reader.h"
#include "tests/server/hub.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarvi_test_server {

struct WriteStream {
  ConnectionId to;
  tarvi_common::wire::SharedBytes bytes;
};
struct Close {
  ConnectionId to;
  uint64_t code;
  std::string reason;
};
using TransportAction = std::variant<WriteStream, Close>;

// The application close code for a client that broke the protocol.
inline constexpr uint64_t PROTOCOL_VIOLATION = 2;

class StreamProtocol {
public:
  explicit StreamProtocol(Hub& hub) : hub_(hub) {}

  std::vector<TransportAction> on_stream_bytes(ConnectionId from, std::span<const uint8_t> bytes);
  std::vector<TransportAction> on_stream_end(ConnectionId from);
  std::vector<TransportAction> on_closed(ConnectionId from);

private:
  std::vector<TransportAction> drain(ConnectionId from);
  void carry_out(std::vector<TransportAction>& out, std::vector<Action> actions);

  Hub& hub_;
  std::map<ConnectionId, tarvi_common::wire::ClientMessageReader> readers_;
};

} // namespace tarvi_test_server
