#pragma once
// How a coded picture is cut into shards, and which shard headers are consistent.
#include "common/src/datagram/shard_header.h"

#include <cstddef>
#include <cstdint>

namespace tarvi_common::video {

// Payload of every original shard but the last, and of the recovery shards of a picture with
// more than one original.
inline constexpr size_t SHARD_BYTES = 1140;
// A full shard as sent: header and payload.
inline constexpr size_t SHARD_DATAGRAM_BYTES = datagram::SHARD_HEADER_BYTES + SHARD_BYTES;
// Follows the last byte of a picture in its last original shard.
inline constexpr uint8_t END_MARKER = 0x80;
// 65,535 originals of SHARD_BYTES: the first size whose originals no longer fit the header.
inline constexpr size_t PICTURE_LIMIT = 65535 * SHARD_BYTES;

// Whether a shard with this header and a payload of `payload_bytes` can belong to a picture:
// counts that fit 16 bits together, an index among them, and the size its index requires.
bool valid_shard(const datagram::ShardHeader& header, size_t payload_bytes);

} // namespace tarvi_common::video
