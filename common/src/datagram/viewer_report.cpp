/*
 * Encodes a viewer's report and decodes it again. The writer and decode_body must handle the
 * fields in the same order, because the body carries no field names. Both pairs, missing and
 * delay_rate, go through write_pair on one side and decode_optional_pair on the other.
 */
#include "common/src/datagram/viewer_report.h"

#include "common/src/datagram/datagram_kind.h"
#include "common/src/wire/body_writer.h"
#include "platform/src/error.h"

namespace tarvi_common::datagram {

namespace {

// A pair takes at most 11 bytes: one for its presence and up to five for each value.
void write_pair(wire::BodyWriter& w, const std::optional<U32Pair>& pair) {
  w.write_optional(pair, [&](const U32Pair& p) {
    w.write_u32(p.first);
    w.write_u32(p.second);
  });
}

// The first field that fails to decode ends the whole decoding, so a report is never returned half
// filled.
std::expected<ViewerReport, wire::DecodeError> decode_body(wire::BodyReader& r) {
  TRY(sharer, r.read_u16());
  TRY(layer, r.read_u8());
  TRY(wants_key, r.read_bool());
  TRY(missing, decode_optional_pair(r));
  TRY(newest, r.read_optional<uint32_t>([](wire::BodyReader& br) { return br.read_u32(); }));
  TRY(loss, r.read_optional<float>([](wire::BodyReader& br) { return br.read_f32(); }));
  TRY(delay_rate, decode_optional_pair(r));
  return ViewerReport{sharer, layer, wants_key, missing, newest, loss, delay_rate};
}

} // namespace

// Has external linkage, unlike the helpers above, because the header offers it to other code. An
// absent pair is a success holding nullopt; a pair cut off after its first value is an error.
std::expected<std::optional<U32Pair>, wire::DecodeError> decode_optional_pair(wire::BodyReader& r) {
  return r.read_optional<U32Pair>(
      [](wire::BodyReader& br) -> std::expected<U32Pair, wire::DecodeError> {
        TRY(first, br.read_u32());
        TRY(second, br.read_u32());
        return U32Pair{first, second};
      });
}

std::vector<uint8_t> write_viewer_report(uint16_t own_peer, const ViewerReport& report) {
  std::vector<uint8_t> out;
  // Room for the longest report, 41 bytes, so the vector need not grow while the fields are added.
  out.reserve(VIEWER_REPORT_MAX_BYTES);
  write_prefix(out, DatagramKind::ViewerReport, own_peer);
  wire::BodyWriter w(out);
  w.write_u16(report.sharer);
  w.write_u8(report.layer);
  w.write_bool(report.wants_key);
  write_pair(w, report.missing);
  w.write_optional(report.newest, [&](uint32_t v) { w.write_u32(v); });
  w.write_optional(report.loss, [&](float v) { w.write_f32(v); });
  write_pair(w, report.delay_rate);
  return out;
}

std::optional<ViewerReport> read_viewer_report(std::span<const uint8_t> datagram) {
  if (datagram.size() < PREFIX_BYTES ||
      datagram[0] != static_cast<uint8_t>(DatagramKind::ViewerReport))
    return std::nullopt;
  wire::BodyReader r(datagram.subspan(PREFIX_BYTES));
  auto report = decode_body(r);
  if (!report)
    return std::nullopt;
  return *report;
}

} // namespace tarvi_common::datagram
