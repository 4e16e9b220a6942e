#pragma once
// When voice and share-sound datagrams may still be queued. Late sound is worthless, so these
// go out only while the connection's datagram queue is nearly empty and are dropped otherwise.
#include <cstdint>
#include <limits>

namespace tarvi_common::datagram {

inline constexpr uint64_t DATAGRAM_SEND_BUFFER = 2'097'152; // the connection's datagram queue
inline constexpr uint64_t QUEUED_DATAGRAM_OVERHEAD = 32;    // counted per queued datagram
// Send only while more than this much of the buffer is free: with the 2 MiB buffer, while at
// most 65,504 bytes are used.
inline constexpr uint64_t SEND_BUFFER_FREE_MIN = 2'031'647;

constexpr bool send_buffer_has_room(uint64_t buffer_size, uint64_t queued_count,
                                    uint64_t queued_bytes) {
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  const uint64_t overhead =
      queued_count > max / QUEUED_DATAGRAM_OVERHEAD ? max : queued_count * QUEUED_DATAGRAM_OVERHEAD;
  const uint64_t used = queued_bytes > max - overhead ? max : queued_bytes + overhead;
  const uint64_t free = used >= buffer_size ? 0 : buffer_size - used;
  return free > SEND_BUFFER_FREE_MIN;
}

} // namespace tarvi_common::datagram
