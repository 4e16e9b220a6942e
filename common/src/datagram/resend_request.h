#pragma once
// A viewer's request for shards again: the prefix (the viewer's own peer id), then the fields
// below in the body encoding.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::datagram {

// Shard indices, first and last inclusive.
struct ShardRange {
  uint16_t first = 0;
  uint16_t last = 0;
  bool operator==(const ShardRange&) const = default;
};

// Storage reserved ahead for announced ranges; more grow as they arrive.
inline constexpr size_t RESEND_RANGES_RESERVE = 262'144;

struct ResendRequest {
  uint16_t sharer = 0;
  uint8_t layer = 0;
  uint32_t picture = 0;
  std::vector<ShardRange> ranges;
  bool operator==(const ResendRequest&) const = default;
};

std::vector<uint8_t> write_resend_request(uint16_t own_peer, const ResendRequest& request);

// None when the body does not decode, which includes more ranges announced than it holds.
std::optional<ResendRequest> read_resend_request(std::span<const uint8_t> datagram);

} // namespace tarvi_common::datagram
