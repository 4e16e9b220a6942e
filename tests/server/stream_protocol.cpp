/*
 * Turns each connection's stream into calls on the hub, and the hub's actions into writes and
 * closes that the caller carries out. Bytes and stream ends go into the connection's reader in
 * readers_, and drain() then takes out messages until the reader needs more, has ended or has
 * failed. A reader is made when bytes arrive and erased by on_closed() or a protocol error.
 * Actions keep the order in which the hub gave them.
 */
#include "tests/server/stream_protocol.h"

#include "common/src/wire/overloaded.h"
#include "common/src/wire/server_message_codec.h"

#include <chrono>

namespace tarvi_test_server {

using namespace tarvi_common::wire;

std::vector<TransportAction> StreamProtocol::on_stream_bytes(ConnectionId from,
                                                             std::span<const uint8_t> bytes) {
  // try_emplace leaves an existing reader alone, so a message cut across two calls goes on where
  // it stopped.
  auto [reader, fresh] = readers_.try_emplace(from);
  if (fresh)
    hub_.note(from, "opened the stream");
  reader->second.push(bytes);
  return drain(from);
}

// A connection that ends before sending bytes has no reader, so nothing is noted or returned.
std::vector<TransportAction> StreamProtocol::on_stream_end(ConnectionId from) {
  auto reader = readers_.find(from);
  if (reader == readers_.end())
    return {};
  reader->second.push_end();
  return drain(from);
}

std::vector<TransportAction> StreamProtocol::on_closed(ConnectionId from) {
  readers_.erase(from);
  std::vector<TransportAction> out;
  // Each action names its own receiver, so those for other connections still go out though this
  // one is gone.
  carry_out(out, hub_.on_closed(from));
  return out;
}

std::vector<TransportAction> StreamProtocol::drain(ConnectionId from) {
  std::vector<TransportAction> out;
  for (;;) {
    auto reader = readers_.find(from);
    if (reader == readers_.end())
      return out;
    auto outcome = reader->second.next_message();
    if (std::holds_alternative<NeedMore>(outcome))
      return out;
    if (auto* message = std::get_if<ClientMessage>(&outcome)) {
      auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
      carry_out(out, hub_.on_message(from, *message, Hub::Clock::now(), now_ms));
      continue;
    }
    if (std::holds_alternative<StreamEnd>(outcome)) {
      hub_.note(from, "ended the stream");
      return out;
    }
    auto& error = std::get<WireError>(outcome);
    hub_.note(from, "broke the protocol: " + error.text());
    // After an error the next message boundary is unknown, so the reader is dropped instead of
    // read further. Answers to earlier messages are already in `out` and stay ahead of the Close.
    readers_.erase(from);
    out.push_back(Close{from, PROTOCOL_VIOLATION, error.text()});
    return out;
  }
}

// Takes the actions by value so that byte buffers and close reasons can be moved out of them.
void StreamProtocol::carry_out(std::vector<TransportAction>& out, std::vector<Action> actions) {
  for (auto& action : actions)
    std::visit(Overloaded{
                   [&](SendMessage& s) {
                     out.push_back(WriteStream{s.to, encode_server_message(s.message)});
                   },
                   [&](SendBytes& s) {
                     out.push_back(WriteStream{
                         s.to, std::make_shared<const std::vector<uint8_t>>(std::move(s.bytes))});
                   },
                   [&](CloseConnection& c) {
                     out.push_back(Close{c.to, c.code, std::move(c.reason)});
                   },
               },
               action);
}

} // namespace tarvi_test_server
