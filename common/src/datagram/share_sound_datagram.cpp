/*
 * Packs a block of share sound together with the previous block's packet, and splits the two again
 * on arrival. Only the current packet's length is sent; whatever follows it is the previous
 * packet.
 */
#include "common/src/datagram/share_sound_datagram.h"

#include "common/src/datagram/datagram_kind.h"

#include <cassert>
#include <memory>

namespace tarvi_common::datagram {

wire::SharedBytes write_share_sound_datagram(uint16_t own_peer, uint16_t sequence,
                                             std::span<const uint8_t> current,
                                             std::span<const uint8_t> previous) {
  // The length field has 16 bits: a larger size would wrap, and the reader would split the packets
  // in the wrong place.
  assert(current.size() <= UINT16_MAX);
  std::vector<uint8_t> out;
  out.reserve(SHARE_SOUND_HEADER_BYTES + current.size() + previous.size());
  write_prefix(out, DatagramKind::ShareSound, own_peer);
  write_le16(out, sequence);
  write_le16(out, static_cast<uint16_t>(current.size()));
  out.insert(out.end(), current.begin(), current.end());
  out.insert(out.end(), previous.begin(), previous.end());
  return std::make_shared<const std::vector<uint8_t>>(std::move(out));
}

std::optional<ShareSoundDatagram> read_share_sound_datagram(std::span<const uint8_t> d) {
  if (d.size() < SHARE_SOUND_HEADER_BYTES || d[0] != static_cast<uint8_t>(DatagramKind::ShareSound))
    return std::nullopt;
  const size_t length = read_le16(d.data() + 5);
  auto rest = d.subspan(SHARE_SOUND_HEADER_BYTES);
  // With 107 bytes and a length of 60, rest holds 100: current gets 60 and previous 40. A length
  // equal to rest.size() is valid and leaves previous empty.
  if (length > rest.size())
    return std::nullopt;
  return ShareSoundDatagram{read_le16(d.data() + 1), read_le16(d.data() + 3), rest.first(length),
                            rest.subspan(length)};
}

} // namespace tarvi_common::datagram
