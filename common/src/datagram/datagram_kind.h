#pragma once
// The prefix every datagram starts with: its kind and the sender's 16-bit peer id. Fixed-width
// fields of datagrams are little-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::datagram {

enum class DatagramKind : uint8_t {
  Voice = 0,
  Shard = 1,
  ShareSound = 2,
  ShareTiming = 3,
  ViewerReport = 4,
  ResendRequest = 5,
};

inline constexpr size_t PREFIX_BYTES = 3;

struct Prefix {
  DatagramKind kind = DatagramKind::Voice;
  uint16_t peer = 0;
  bool operator==(const Prefix&) const = default;
};

// None for a datagram shorter than the prefix or of an unknown kind: such a datagram is dropped.
std::optional<Prefix> read_prefix(std::span<const uint8_t> datagram);

void write_prefix(std::vector<uint8_t>& out, DatagramKind kind, uint16_t peer);

inline void write_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void write_le32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The caller has checked that the bytes are there.
inline uint16_t read_le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | static_cast<uint16_t>(p[1]) << 8);
}
inline uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace tarvi_common::datagram
