#pragma once
// ClientMessage in the body encoding: the client writes it, the test server reads it.
#include "common/src/wire/decode_error.h"
#include "common/src/wire/frame.h"
#include "common/src/wire/messages.h"

#include <expected>
#include <span>
#include <vector>

namespace tarvi_common::wire {

// Appends the body (variant index, then fields) to `out`.
void encode_client_body(std::vector<uint8_t>& out, const ClientMessage& message);

// The complete frame, ready for one write on the stream.
SharedBytes encode_client_message(const ClientMessage& message);

// Decodes one whole body; bytes left over after the last field are an error too.
std::expected<ClientMessage, DecodeError> decode_client_body(std::span<const uint8_t> body);

} // namespace tarvi_common::wire
