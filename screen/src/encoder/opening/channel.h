#pragma once
// An unbounded first-in-first-out queue between two threads: sending never waits, receiving
// may wait (for a while) or not, and either end may close it; the other end sees that.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tarvi_screen::encoder {

template <typename T> class Channel {
public:
  // False once closed: the value is dropped here (with whatever it owns).
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // The next value, waiting for one; none once closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }
  // The next value, waiting at most `timeout`.
  std::optional<T> receive_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }
  std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }
  // Values already queued stay for the receiver.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }

private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty())
      return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

} // namespace tarvi_screen::encoder
