/*
 * Appends and parses the fixed header of a video shard. The writer's order of fields fixes the
 * offsets the reader uses, so both change together, along with SHARD_HEADER_BYTES and
 * SHARD_FLAGS_OFFSET.
 */
#include "common/src/datagram/shard_header.h"

#include "common/src/datagram/datagram_kind.h"

namespace tarvi_common::datagram {

void write_shard_header(std::vector<uint8_t>& out, const ShardHeader& h) {
  write_prefix(out, DatagramKind::Shard, h.peer);
  out.push_back(h.layer);
  out.push_back(h.distance);
  out.push_back(h.flags);
  write_le16(out, h.index);
  write_le16(out, h.originals);
  write_le16(out, h.recoveries);
  write_le32(out, h.picture);
  write_le32(out, h.time);
}

void write_video_datagram(std::vector<uint8_t>& out, const ShardHeader& header, uint16_t index,
                          std::span<const uint8_t> payload) {
  // Changes a copy, so a caller can pass the same header for shard after shard.
  ShardHeader h = header;
  h.index = index;
  out.reserve(out.size() + SHARD_HEADER_BYTES + payload.size());
  write_shard_header(out, h);
  out.insert(out.end(), payload.begin(), payload.end());
}

std::optional<ShardHeader> read_shard_header(std::span<const uint8_t> d) {
  if (d.size() < SHARD_HEADER_BYTES || d[0] != static_cast<uint8_t>(DatagramKind::Shard))
    return std::nullopt;
  const uint8_t* p = d.data();
  // The prefix takes bytes 0 to 2. The values must follow the declaration order of ShardHeader,
  // since the braces fill it by position; the last one, time, covers bytes 16 to 19.
  return ShardHeader{read_le16(p + 1),
                     p[3],
                     p[4],
                     p[5],
                     read_le16(p + 6),
                     read_le16(p + 8),
                     read_le16(p + 10),
                     read_le32(p + 12),
                     read_le32(p + 16)};
}

} // namespace tarvi_common::datagram
