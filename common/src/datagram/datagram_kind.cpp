/*
 * Reads and writes the three bytes in front of every datagram, the kind followed by the peer id.
 */
#include "common/src/datagram/datagram_kind.h"

namespace tarvi_common::datagram {

std::optional<Prefix> read_prefix(std::span<const uint8_t> datagram) {
  // The bound is the enum's last value, so a kind added after it must replace it here.
  if (datagram.size() < PREFIX_BYTES ||
      datagram[0] > static_cast<uint8_t>(DatagramKind::ResendRequest))
    return std::nullopt;
  return Prefix{static_cast<DatagramKind>(datagram[0]), read_le16(datagram.data() + 1)};
}

void write_prefix(std::vector<uint8_t>& out, DatagramKind kind, uint16_t peer) {
  out.push_back(static_cast<uint8_t>(kind));
  write_le16(out, peer);
}

} // namespace tarvi_common::datagram
