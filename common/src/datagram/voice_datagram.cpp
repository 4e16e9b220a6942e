/*
 * Builds and parses a voice frame's datagram: a six-byte header and then the packet, which runs to
 * the end and so needs no length field. The writer returns shared, immutable bytes, while the
 * reader returns a view that is valid only as long as the received buffer.
 */
#include "common/src/datagram/voice_datagram.h"

#include "common/src/datagram/datagram_kind.h"

#include <memory>

namespace tarvi_common::datagram {

wire::SharedBytes write_voice_datagram(std::span<const uint8_t> packet, uint16_t sequence,
                                       bool last_of_burst, bool held_back, uint16_t own_peer) {
  std::vector<uint8_t> out;
  out.reserve(VOICE_HEADER_BYTES + packet.size());
  write_prefix(out, DatagramKind::Voice, own_peer);
  write_le16(out, sequence);
  // The flags combine: a last frame that was also held back gets 0x03.
  out.push_back(static_cast<uint8_t>((last_of_burst ? VOICE_LAST_OF_BURST : 0) |
                                     (held_back ? VOICE_HELD_BACK : 0)));
  out.insert(out.end(), packet.begin(), packet.end());
  return std::make_shared<const std::vector<uint8_t>>(std::move(out));
}

std::optional<VoiceDatagram> read_voice_datagram(std::span<const uint8_t> datagram) {
  // Exactly six bytes is enough: the packet is then empty, as in the end-of-burst marker.
  if (datagram.size() < VOICE_HEADER_BYTES ||
      datagram[0] != static_cast<uint8_t>(DatagramKind::Voice))
    return std::nullopt;
  const uint8_t flags = datagram[5];
  return VoiceDatagram{read_le16(datagram.data() + 1), read_le16(datagram.data() + 3),
                       (flags & VOICE_LAST_OF_BURST) != 0, (flags & VOICE_HELD_BACK) != 0,
                       datagram.subspan(VOICE_HEADER_BYTES)};
}

} // namespace tarvi_common::datagram
