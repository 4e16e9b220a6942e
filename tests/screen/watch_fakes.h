#pragma once
// Small fakes for the watching side: a link that records what is sent and has a round trip
// the test sets, and hand-made shard datagrams.
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/datagram_link.h"
#include "common/src/datagram/resend_request.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/video/shard_layout.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace tarvi_test {

class FakeLink : public tarvi_common::datagram::DatagramLink {
public:
  void send(std::span<const uint8_t> d) override {
    std::lock_guard lock(mutex);
    sent.emplace_back(d.begin(), d.end());
  }
  std::chrono::microseconds rtt() const override { return round_trip; }

  std::vector<tarvi_common::datagram::ResendRequest> requests() {
    std::lock_guard lock(mutex);
    std::vector<tarvi_common::datagram::ResendRequest> out;
    for (const auto& d : sent)
      if (auto r = tarvi_common::datagram::read_resend_request(d))
        out.push_back(*r);
    return out;
  }
  std::vector<tarvi_common::datagram::ViewerReport> reports() {
    std::lock_guard lock(mutex);
    std::vector<tarvi_common::datagram::ViewerReport> out;
    for (const auto& d : sent)
      if (auto r = tarvi_common::datagram::read_viewer_report(d))
        out.push_back(*r);
    return out;
  }
  std::vector<std::vector<uint8_t>> raw_reports() {
    std::lock_guard lock(mutex);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& d : sent)
      if (!d.empty() && d[0] == uint8_t(tarvi_common::datagram::DatagramKind::ViewerReport))
        out.push_back(d);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    sent.clear();
  }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> sent;
  std::chrono::microseconds round_trip{20'000};
};

inline tarvi_common::datagram::ShardHeader shard_header(uint32_t picture, uint16_t index,
                                                        uint16_t originals, uint16_t recoveries,
                                                        uint8_t distance = 0, uint8_t flags = 0) {
  tarvi_common::datagram::ShardHeader h;
  h.peer = 7;
  h.distance = distance;
  h.flags = flags;
  h.index = index;
  h.originals = originals;
  h.recoveries = recoveries;
  h.picture = picture;
  return h;
}

// A whole shard datagram with a full payload (the last original of a one-shard picture ends
// with the end marker so that the picture can be cut).
inline std::vector<uint8_t> shard_datagram(const tarvi_common::datagram::ShardHeader& h,
                                           size_t payload = tarvi_common::video::SHARD_BYTES) {
  std::vector<uint8_t> bytes(payload, 0x11);
  if (h.originals != 0 && h.index + 1u == h.originals && !bytes.empty())
    bytes.back() = tarvi_common::video::END_MARKER;
  std::vector<uint8_t> d;
  tarvi_common::datagram::write_video_datagram(d, h, h.index, bytes);
  return d;
}

} // namespace tarvi_test
