#pragma once
// A viewer's report to the sharer it watches: the prefix (the viewer's own peer id), then the
// fields below in the body encoding.
#include "common/src/wire/body_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tarvi_common::datagram {

using U32Pair = std::pair<uint32_t, uint32_t>;

struct ViewerReport {
  uint16_t sharer = 0;
  uint8_t layer = 0; // the layer being decoded, 0 before one is chosen
  bool wants_key = false;
  std::optional<U32Pair> missing;    // first and last picture of a run that cannot be used
  std::optional<uint32_t> newest;    // newest picture handed to the decoder
  std::optional<float> loss;         // fraction of expected shards that did not arrive
  std::optional<U32Pair> delay_rate; // queuing delay in µs, received rate in kbit/s
  bool operator==(const ViewerReport&) const = default;
};

// The longest report: every option present, every LEB128 value at its widest.
inline constexpr size_t VIEWER_REPORT_MAX_BYTES = 3 /* prefix */ + 3 /* sharer */ + 1 /* layer */ +
                                                  1 /* wants_key */ + (1 + 5 + 5) /* missing */ +
                                                  (1 + 5) /* newest */ + (1 + 4) /* loss */ +
                                                  (1 + 5 + 5) /* delay_rate */;
static_assert(VIEWER_REPORT_MAX_BYTES == 41);

std::vector<uint8_t> write_viewer_report(uint16_t own_peer, const ViewerReport& report);

// None when the body does not decode; bytes after the last field are ignored.
std::optional<ViewerReport> read_viewer_report(std::span<const uint8_t> datagram);

// An optional pair of LEB128 32-bit values.
std::expected<std::optional<U32Pair>, wire::DecodeError> decode_optional_pair(wire::BodyReader& r);

} // namespace tarvi_common::datagram
