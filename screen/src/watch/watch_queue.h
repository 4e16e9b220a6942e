#pragma once
// The queue from the session to the thread "watch": forwarded datagrams with their arrival,
// and wake-up items after the stage moved. The session holds the one sending end; dropping it
// closes the queue, and the thread ends once it finds the queue closed and empty.
//
// A watch thread that stalls (a slow decoder, a window being remade) must not let the queue
// grow without bound: past WATCH_QUEUE_BYTES the oldest datagrams go, as the transport's own
// datagram queue drops its oldest. A dropped wake-up is remembered and still answered.
#include "common/src/video/shard_collector.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvi_screen::watch {

inline constexpr size_t WATCH_QUEUE_BYTES = 16 * 1024 * 1024;

struct WatchItem {
  std::optional<std::chrono::steady_clock::time_point> arrived; // none for a wake-up item
  uint8_t kind = 0;           // the datagram kind: video shard or share timing
  std::vector<uint8_t> bytes; // the datagram behind its 3-byte prefix
};

namespace detail {
struct WatchChannel;
}

class WatchSender {
public:
  WatchSender() = default;
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept;
  ~WatchSender();

  // False when the thread is gone; the item is then dropped.
  bool send(WatchItem item) const;
  bool wake() const { return send(WatchItem{}); }
  explicit operator bool() const { return channel_ != nullptr; }

private:
  friend std::pair<WatchSender, class WatchReceiver> make_watch_queue(size_t);
  explicit WatchSender(std::shared_ptr<detail::WatchChannel> c) : channel_(std::move(c)) {}
  std::shared_ptr<detail::WatchChannel> channel_;
};

class WatchReceiver {
public:
  WatchReceiver() = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;
  ~WatchReceiver();

  // The next item, waiting at most `wait` for one; its bytes stay valid until the next poll.
  tarvi_common::video::WatchPoll poll(std::chrono::microseconds wait);
  // Datagrams dropped so far because the queue was full.
  uint64_t dropped() const;

private:
  friend std::pair<WatchSender, WatchReceiver> make_watch_queue(size_t);
  explicit WatchReceiver(std::shared_ptr<detail::WatchChannel> c) : channel_(std::move(c)) {}
  std::shared_ptr<detail::WatchChannel> channel_;
  WatchItem current_;
};

std::pair<WatchSender, WatchReceiver> make_watch_queue(size_t limit_bytes = WATCH_QUEUE_BYTES);

} // namespace tarvi_screen::watch
