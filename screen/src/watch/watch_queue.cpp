/*
 * Passes items from one sender to one receiver through a shared channel guarded by a mutex.
 * Sending adds at the back and drops from the front once the byte limit is passed; polling takes
 * from the front. Each end marks itself gone when destroyed, so the other can stop.
 */
#include "screen/src/watch/watch_queue.h"

namespace tarvi_screen::watch {

namespace detail {

struct WatchChannel {
  explicit WatchChannel(size_t limit) : limit(limit) {}
  const size_t limit;
  std::mutex lock; // guards everything below
  std::condition_variable ready;
  std::deque<WatchItem> items;
  size_t bytes = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool wake_dropped = false;
  uint64_t dropped = 0;
};

} // namespace detail

using tarvi_common::video::WatchPoll;

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    // Takes over the old channel and closes it at the end of this block, so a receiver waiting on
    // it learns that its sender is gone.
    WatchSender old(std::move(*this));
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WatchSender::~WatchSender() {
  // A moved-from sender has no channel and must not close the one it gave away.
  if (!channel_)
    return;
  {
    std::lock_guard guard(channel_->lock);
    channel_->sender_alive = false;
  }
  channel_->ready.notify_all();
}

bool WatchSender::send(WatchItem item) const {
  if (!channel_)
    return false;
  {
    std::lock_guard guard(channel_->lock);
    auto& c = *channel_;
    if (!c.receiver_alive)
      return false;
    c.bytes += item.bytes.size();
    c.items.push_back(std::move(item));
    // The newest item stays even if it alone exceeds the limit. With a limit of 100, adding 50
    // bytes to a queued 60 drops the 60.
    while (c.bytes > c.limit && c.items.size() > 1) {
      WatchItem& oldest = c.items.front();
      if (!oldest.arrived)
        c.wake_dropped = true;
      else
        ++c.dropped;
      c.bytes -= oldest.bytes.size();
      c.items.pop_front();
    }
  }
  channel_->ready.notify_one();
  return true;
}

WatchReceiver::~WatchReceiver() {
  if (!channel_)
    return;
  // Declared before the guard, so the items are freed after the lock is released and a sender
  // isn't held up.
  std::deque<WatchItem> dropped;
  std::lock_guard guard(channel_->lock);
  channel_->receiver_alive = false;
  dropped.swap(channel_->items);
}

uint64_t WatchReceiver::dropped() const {
  std::lock_guard guard(channel_->lock);
  return channel_->dropped;
}

WatchPoll WatchReceiver::poll(std::chrono::microseconds wait) {
  WatchPoll out;
  std::unique_lock guard(channel_->lock);
  auto& c = *channel_;
  auto has_something = [&] { return !c.items.empty() || c.wake_dropped || !c.sender_alive; };
  if (!has_something() && wait.count() > 0)
    c.ready.wait_for(guard, wait, has_something);
  // A dropped wake-up is answered ahead of queued items; several dropped ones merge into a single
  // StageChanged.
  if (c.wake_dropped) {
    c.wake_dropped = false;
    out.kind = WatchPoll::Kind::StageChanged;
    return out;
  }
  // Closed is reported only once the queue is empty, so items sent before the sender went are
  // still delivered.
  if (c.items.empty()) {
    out.kind = c.sender_alive ? WatchPoll::Kind::Empty : WatchPoll::Kind::Closed;
    return out;
  }
  // Kept in the receiver because the payload refers to these bytes after poll returns.
  current_ = std::move(c.items.front());
  c.items.pop_front();
  c.bytes -= current_.bytes.size();
  guard.unlock();
  if (!current_.arrived) {
    out.kind = WatchPoll::Kind::StageChanged;
    return out;
  }
  out.kind = WatchPoll::Kind::Datagram;
  out.datagram_kind = static_cast<tarvi_common::datagram::DatagramKind>(current_.kind);
  out.arrival = *current_.arrived;
  out.payload = current_.bytes;
  return out;
}

std::pair<WatchSender, WatchReceiver> make_watch_queue(size_t limit_bytes) {
  auto channel = std::make_shared<detail::WatchChannel>(limit_bytes);
  return {WatchSender(channel), WatchReceiver(channel)};
}

} // namespace tarvi_screen::watch
