#pragma once
// The sharer's timing hints to its viewers: the prefix, then two LEB128 32-bit values.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::datagram {

struct ShareTiming {
  uint32_t mean_us = 0;     // mean time the sharer measures per picture
  uint32_t half_rtt_us = 0; // half the sharer's round-trip time
  bool operator==(const ShareTiming&) const = default;
};

std::vector<uint8_t> write_share_timing_datagram(uint16_t own_peer, const ShareTiming& timing);

// None when the body does not decode; bytes after the second value are ignored.
std::optional<ShareTiming> read_share_timing_datagram(std::span<const uint8_t> datagram);

} // namespace tarvi_common::datagram
