// Shards from a hostile sharer: whatever arrives, the collector's byte account stays exact,
// stays within its limit but for the picture being filled, and hands over only pictures that
// fit the shard counts.
#include "common/src/video/shard_collector.h"
#include "common/src/video/shard_layout.h"
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <cstring>

using namespace tarvi_common::video;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t limit = 64 * SHARD_BYTES;
  ShardCollector c(std::chrono::steady_clock::now(), limit);
  int64_t t = 0;
  // Each record: 2 bytes of length, 2 bytes of time step, then the bytes after the prefix.
  while (size >= 4) {
    size_t len = data[0] | data[1] << 8;
    t += data[2] | data[3] << 8;
    data += 4;
    size -= 4;
    len = std::min(len, size);
    c.handle_shard(t, {data, len});
    data += len;
    size -= len;

    size_t held = 0, largest = 0;
    for (size_t k = 0; k < c.queue.size(); ++k) {
      held += c.queue.at(k).held_bytes();
      largest = std::max(largest, c.queue.at(k).held_bytes());
    }
    FUZZ_CHECK(held == c.queue.held_bytes());
    FUZZ_CHECK(held <= limit + largest);
    FUZZ_CHECK(c.queue.size() <= QUEUE_POSITIONS);
    if (auto p = c.queue.next_decodable())
      FUZZ_CHECK(p->bytes.size() < PICTURE_LIMIT);
  }
  return 0;
}
