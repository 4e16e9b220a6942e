/*
 * Turns a resend request into a datagram and back. The writer and decode_body go through the same
 * fields in the same order, so a change to one needs the same change in the other.
 */
#include "common/src/datagram/resend_request.h"

#include "common/src/datagram/datagram_kind.h"
#include "common/src/wire/body_reader.h"
#include "common/src/wire/body_writer.h"
#include "platform/src/error.h"

namespace tarvi_common::datagram {

namespace {

std::expected<ShardRange, wire::DecodeError> decode_range(wire::BodyReader& r) {
  TRY(first, r.read_u16());
  TRY(last, r.read_u16());
  return ShardRange{first, last};
}

std::expected<ResendRequest, wire::DecodeError> decode_body(wire::BodyReader& r) {
  TRY(sharer, r.read_u16());
  TRY(layer, r.read_u8());
  TRY(picture, r.read_u32());
  // The reserve is passed in bytes: 262,144 ranges of 4 bytes each make 1 MiB.
  TRY(ranges,
      r.read_sequence<ShardRange>(decode_range, RESEND_RANGES_RESERVE * sizeof(ShardRange)));
  return ResendRequest{sharer, layer, picture, std::move(ranges)};
}

} // namespace

std::vector<uint8_t> write_resend_request(uint16_t own_peer, const ResendRequest& request) {
  std::vector<uint8_t> out;
  write_prefix(out, DatagramKind::ResendRequest, own_peer);
  wire::BodyWriter w(out);
  w.write_u16(request.sharer);
  w.write_u8(request.layer);
  w.write_u32(request.picture);
  w.write_sequence(std::span(request.ranges), [&](const ShardRange& range) {
    w.write_u16(range.first);
    w.write_u16(range.last);
  });
  return out;
}

std::optional<ResendRequest> read_resend_request(std::span<const uint8_t> datagram) {
  // The viewer's peer id in the prefix is not part of the result; a caller that needs it gets it
  // from read_prefix.
  if (datagram.size() < PREFIX_BYTES ||
      datagram[0] != static_cast<uint8_t>(DatagramKind::ResendRequest))
    return std::nullopt;
  wire::BodyReader r(datagram.subspan(PREFIX_BYTES));
  auto request = decode_body(r);
  if (!request)
    return std::nullopt;
  // Moves the request out, so the list of ranges is not copied.
  return std::move(*request);
}

} // namespace tarvi_common::datagram
