#pragma once
// The frame of one message on the stream: a 4-byte little-endian body length, then the body.
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvi_common::wire {

// The largest body a reader accepts; exactly this many bytes is still accepted.
inline constexpr uint32_t MESSAGE_LIMIT = 1'048'576;

inline constexpr size_t FRAME_HEADER_BYTES = 4;

// Encoded frames and datagrams are handed around without copying.
using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Fills the length slot of a buffer that starts with FRAME_HEADER_BYTES reserved bytes and
// hands it over. Writers do not apply MESSAGE_LIMIT to what they send.
SharedBytes seal_frame(std::vector<uint8_t>&& buffer);

} // namespace tarvi_common::wire
