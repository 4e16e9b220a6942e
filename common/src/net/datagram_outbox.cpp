/*
 * Holds outgoing datagrams in arrival order and bounds them by payload bytes plus a fixed overhead
 * for each one. The public functions take the mutex; used() and push() expect it held, as locking
 * again would deadlock. A full queue either refuses the new datagram or gives up its oldest ones,
 * depending on the push chosen.
 */
#include "common/src/net/datagram_outbox.h"

#include "common/src/datagram/send_buffer.h"

#include <limits>

namespace tarvi_common::net {

uint64_t DatagramOutbox::used() const {
  const uint64_t count = queue_.size();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  if (count > (max - bytes_) / datagram::QUEUED_DATAGRAM_OVERHEAD)
    return max;
  return bytes_ + datagram::QUEUED_DATAGRAM_OVERHEAD * count;
}

DatagramOutbox::Push DatagramOutbox::push(std::span<const uint8_t> datagram) {
  queue_.emplace_back(datagram.begin(), datagram.end());
  bytes_ += datagram.size();
  if (wake_pending_)
    return Push::QueuedQuietly;
  wake_pending_ = true;
  return Push::Queued;
}

DatagramOutbox::Push DatagramOutbox::push_unless_full(std::span<const uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  if (closed_)
    return Push::Refused;
  if (!datagram::send_buffer_has_room(capacity_, queue_.size(), bytes_))
    return Push::Refused;
  return push(datagram);
}

DatagramOutbox::Push DatagramOutbox::push_dropping_oldest(std::span<const uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  const uint64_t need = datagram.size() + datagram::QUEUED_DATAGRAM_OVERHEAD;
  // Checked before anything is dropped: a datagram that can't fit even an empty queue must not
  // cost the waiting ones.
  if (closed_ || need > capacity_)
    return Push::Refused;
  while (!queue_.empty() && used() + need > capacity_) {
    bytes_ -= queue_.front().size();
    queue_.pop_front();
  }
  return push(datagram);
}

std::optional<std::vector<uint8_t>> DatagramOutbox::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    // The mark is cleared only here, so a consumer that stops before nullopt leaves later pushes
    // quiet.
    wake_pending_ = false;
    return std::nullopt;
  }
  std::vector<uint8_t> out = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= out.size();
  return out;
}

void DatagramOutbox::unpop(std::vector<uint8_t> datagram) {
  std::lock_guard lock(mutex_);
  if (closed_)
    return;
  bytes_ += datagram.size();
  // Capacity isn't checked again, so pushes made since the pop can leave the total above it.
  queue_.push_front(std::move(datagram));
}

void DatagramOutbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  bytes_ = 0;
}

DatagramOutbox::Figures DatagramOutbox::figures() const {
  std::lock_guard lock(mutex_);
  return {queue_.size(), bytes_};
}

} // namespace tarvi_common::net
