#pragma once
// ServerMessage in the body encoding: the test server writes it, the client reads it.
#include "common/src/wire/decode_error.h"
#include "common/src/wire/frame.h"
#include "common/src/wire/messages.h"

#include <expected>
#include <span>
#include <vector>

namespace tarvi_common::wire {

void encode_server_body(std::vector<uint8_t>& out, const ServerMessage& message);

SharedBytes encode_server_message(const ServerMessage& message);

// Decodes one whole body; bytes left over after the last field are an error too.
std::expected<ServerMessage, DecodeError> decode_server_body(std::span<const uint8_t> body);

} // namespace tarvi_common::wire
