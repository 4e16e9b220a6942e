/*
 * Writes a voice frame into its datagram bytes and reads one back from a received payload.
 */
#include "client/src/voice/voice_datagram.h"

namespace tarvi_client::voice {

std::vector<std::uint8_t> write_voice_datagram(std::uint16_t peer, std::uint16_t sequence,
                                               std::uint8_t flags,
                                               std::span<const std::uint8_t> packet) {
  std::vector<std::uint8_t> d;
  d.reserve(6 + packet.size());
  d.push_back(0);
  // Low byte first: peer 0x1234 goes out as 0x34, 0x12.
  d.push_back(static_cast<std::uint8_t>(peer & 0xff));
  d.push_back(static_cast<std::uint8_t>(peer >> 8));
  d.push_back(static_cast<std::uint8_t>(sequence & 0xff));
  d.push_back(static_cast<std::uint8_t>(sequence >> 8));
  d.push_back(flags);
  d.insert(d.end(), packet.begin(), packet.end());
  return d;
}

std::optional<VoiceFrame> read_voice_payload(std::span<const std::uint8_t> p) {
  if (p.size() < 3)
    return std::nullopt;
  // The packet is a view into `p`, so those bytes must outlive the frame. Exactly 3 bytes give an
  // empty packet.
  return VoiceFrame{static_cast<std::uint16_t>(p[0] | (p[1] << 8)), p[2], p.subspan(3)};
}

} // namespace tarvi_client::voice
