#pragma once
// The 20-byte header in front of every video shard.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::datagram {

inline constexpr size_t SHARD_HEADER_BYTES = 20;
inline constexpr size_t SHARD_FLAGS_OFFSET = 5;
inline constexpr uint8_t SHARD_RESENT = 0x01; // a copy sent again on request

struct ShardHeader {
  uint16_t peer = 0;    // the sharer
  uint8_t layer = 0;    // the rendition
  uint8_t distance = 0; // pictures back to the reference; 0 for a key picture
  uint8_t flags = 0;
  uint16_t index = 0;      // originals first, then recovery shards
  uint16_t originals = 0;  // 0 while the picture is still being coded
  uint16_t recoveries = 0; // 0 whenever originals is 0
  uint32_t picture = 0;    // counts up by one per picture of the layer
  uint32_t time = 0;       // send time, µs since the share's start, truncated to 32 bits
  bool operator==(const ShardHeader&) const = default;
};

void write_shard_header(std::vector<uint8_t>& out, const ShardHeader& header);

// Appends one shard datagram: `header` with its index replaced by `index`, then `payload`.
void write_video_datagram(std::vector<uint8_t>& out, const ShardHeader& header, uint16_t index,
                          std::span<const uint8_t> payload);

// None unless it is a shard datagram with a whole header; the payload follows it. Sizes are
// for the reassembly to judge.
std::optional<ShardHeader> read_shard_header(std::span<const uint8_t> datagram);

} // namespace tarvi_common::datagram
