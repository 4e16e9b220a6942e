/*
 * Writes and reads the sharer's two timing values, mean first and half round trip second, in the
 * same order on both sides.
 */
#include "common/src/datagram/share_timing_datagram.h"

#include "common/src/datagram/datagram_kind.h"
#include "common/src/wire/body_reader.h"
#include "common/src/wire/body_writer.h"

namespace tarvi_common::datagram {

std::vector<uint8_t> write_share_timing_datagram(uint16_t own_peer, const ShareTiming& timing) {
  std::vector<uint8_t> out;
  write_prefix(out, DatagramKind::ShareTiming, own_peer);
  wire::BodyWriter w(out);
  w.write_u32(timing.mean_us);
  w.write_u32(timing.half_rtt_us);
  return out;
}

std::optional<ShareTiming> read_share_timing_datagram(std::span<const uint8_t> datagram) {
  // Only the prefix can be checked by size here: a LEB128 32-bit value takes 1 to 5 bytes, so the
  // two reads find out themselves whether the body is long enough.
  if (datagram.size() < PREFIX_BYTES ||
      datagram[0] != static_cast<uint8_t>(DatagramKind::ShareTiming))
    return std::nullopt;
  wire::BodyReader r(datagram.subspan(PREFIX_BYTES));
  auto mean = r.read_u32();
  if (!mean)
    return std::nullopt;
  auto half_rtt = r.read_u32();
  if (!half_rtt)
    return std::nullopt;
  return ShareTiming{*mean, *half_rtt};
}

} // namespace tarvi_common::datagram
