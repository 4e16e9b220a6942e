/*
 * Accepts a shard only when its counts, index and payload size agree.
 */
#include "common/src/video/shard_layout.h"

namespace tarvi_common::video {

bool valid_shard(const datagram::ShardHeader& h, size_t m) {
  if (h.originals == 0)
    return h.index < 65534 && m == SHARD_BYTES && h.recoveries == 0;
  const size_t n = h.originals, total = n + h.recoveries;
  if (total > 65535 || h.index >= total)
    return false;
  if (size_t{h.index} + 1 < n)
    return m == SHARD_BYTES;
  if (size_t{h.index} + 1 == n)
    return m >= 1 && m <= SHARD_BYTES;
  if (n > 1)
    return m == SHARD_BYTES;
  // Recoveries of a lone original may be short but must be even: 2 and 1140 pass, 3 fails.
  return m >= 2 && m <= SHARD_BYTES && m % 2 == 0;
}

} // namespace tarvi_common::video
