#pragma once
// A DatagramLink that keeps what is sent, for tests of the share side.
#include "common/src/datagram/datagram_link.h"
#include "common/src/datagram/shard_header.h"

#include <mutex>
#include <vector>

namespace tarvi_test {

class RecordingLink : public tarvi_common::datagram::DatagramLink {
public:
  // keep_bytes false keeps only the headers and sizes (for very large pictures).
  explicit RecordingLink(bool keep_bytes = true) : keep_bytes_(keep_bytes) {}

  void send(std::span<const uint8_t> d) override {
    std::lock_guard lock(mutex);
    if (keep_bytes_)
      sent.emplace_back(d.begin(), d.end());
    if (auto h = tarvi_common::datagram::read_shard_header(d))
      headers.push_back(*h);
    sizes.push_back(d.size());
  }
  std::chrono::microseconds rtt() const override { return std::chrono::milliseconds(20); }

  void clear() {
    sent.clear();
    headers.clear();
    sizes.clear();
  }

  std::mutex mutex;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<tarvi_common::datagram::ShardHeader> headers;
  std::vector<size_t> sizes;

private:
  bool keep_bytes_;
};

} // namespace tarvi_test
