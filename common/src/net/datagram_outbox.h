#pragma once
// The bounded buffer of datagrams waiting to go out on one connection. Any thread may add to
// it; the endpoint's thread takes them out as the connection can send them.
#include "common/src/datagram/send_buffer.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::net {

class DatagramOutbox {
public:
  explicit DatagramOutbox(uint64_t capacity = datagram::DATAGRAM_SEND_BUFFER)
      : capacity_(capacity) {}

  enum class Push {
    Queued,        // queued, and the connection was not yet told that datagrams wait
    QueuedQuietly, // queued behind others the connection already knows about
    Refused,       // not queued: too full, too large, or closed
  };

  // Queues the datagram only while more than datagram::SEND_BUFFER_FREE_MIN bytes are free; else
  // refuses it and leaves the queue as it is.
  Push push_unless_full(std::span<const uint8_t> datagram);

  // Queues the datagram, first dropping the oldest waiting ones until it fits.
  Push push_dropping_oldest(std::span<const uint8_t> datagram);

  // The oldest datagram, taken out. Clears the wake-up mark when the queue is empty, so that
  // the next push asks for the connection's attention again.
  std::optional<std::vector<uint8_t>> pop();

  // Puts a datagram that could not be sent yet back in front.
  void unpop(std::vector<uint8_t> datagram);

  // Refuses every later push and drops what waits.
  void close();

  struct Figures {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  Figures figures() const;

private:
  uint64_t used() const;                        // mutex_ held
  Push push(std::span<const uint8_t> datagram); // mutex_ held

  const uint64_t capacity_;
  mutable std::mutex mutex_; // guards everything below
  std::deque<std::vector<uint8_t>> queue_;
  uint64_t bytes_ = 0;
  bool closed_ = false;
  bool wake_pending_ = false;
};

} // namespace tarvi_common::net
