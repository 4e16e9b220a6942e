#pragma once
// Reads messages from the bytes of a stream: ServerMessage on the client, ClientMessage on the
// test server. Chunks of any size go in; each call gives one message, the clean end, an error
// or the need for more bytes.
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/frame_reader.h"
#include "common/src/wire/server_message_codec.h"

#include <span>
#include <variant>

namespace tarvi_common::wire {

template <typename Message, auto decode_body> class BasicMessageReader {
public:
  using Outcome = std::variant<NeedMore, Message, StreamEnd, WireError>;

  explicit BasicMessageReader(uint32_t limit = MESSAGE_LIMIT) : frames_(limit) {}

  void push(std::span<const uint8_t> chunk) { frames_.push(chunk); }
  void push_end() { frames_.push_end(); }
  void push_error(std::string description) { frames_.push_error(std::move(description)); }

  Outcome next_message() {
    auto frame = frames_.next();
    if (auto* body = std::get_if<std::span<const uint8_t>>(&frame)) {
      auto message = decode_body(*body);
      if (!message)
        return WireError::garbled();
      return std::move(*message);
    }
    if (std::holds_alternative<NeedMore>(frame))
      return NeedMore{};
    if (std::holds_alternative<StreamEnd>(frame))
      return StreamEnd{};
    return std::get<WireError>(std::move(frame));
  }

  size_t buffered() const { return frames_.buffered(); }

private:
  FrameReader frames_;
};

using MessageReader = BasicMessageReader<ServerMessage, decode_server_body>;
using ClientMessageReader = BasicMessageReader<ClientMessage, decode_client_body>;

} // namespace tarvi_common::wire
