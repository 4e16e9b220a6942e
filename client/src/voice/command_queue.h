#pragma once
// The "sound" thread's command queue: unbounded, any number of copyable senders, one receiver
// that blocks with or without a deadline and learns when every sender is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace tarvi_client::voice {

template <typename T> class CommandQueue {
  struct Channel {
    std::mutex lock; // guards everything below
    std::condition_variable wake;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

public:
  class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Channel> c) : channel_(std::move(c)) { add(); }
    Sender(const Sender& o) : channel_(o.channel_) { add(); }
    Sender(Sender&& o) noexcept : channel_(std::move(o.channel_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(channel_, o.channel_);
      return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone; the item is dropped.
    bool send(T item) const {
      if (!channel_)
        return false;
      {
        std::lock_guard guard(channel_->lock);
        if (!channel_->receiver_alive)
          return false;
        channel_->items.push_back(std::move(item));
      }
      channel_->wake.notify_one();
      return true;
    }

  private:
    void add() {
      if (channel_) {
        std::lock_guard guard(channel_->lock);
        ++channel_->senders;
      }
    }
    void release() {
      if (!channel_)
        return;
      {
        std::lock_guard guard(channel_->lock);
        --channel_->senders;
      }
      channel_->wake.notify_one();
      channel_.reset();
    }
    std::shared_ptr<Channel> channel_;
  };

  struct Timeout {};
  struct Closed {};
  using Received = std::variant<T, Timeout, Closed>;

  class Receiver {
  public:
    explicit Receiver(std::shared_ptr<Channel> c) : channel_(std::move(c)) {}
    Receiver(Receiver&&) noexcept = default;
    ~Receiver() {
      if (channel_) {
        std::lock_guard guard(channel_->lock);
        channel_->receiver_alive = false;
        channel_->items.clear();
      }
    }

    // The next item; Timeout once `deadline` has passed, Closed once nothing is queued and
    // no sender is left.
    Received receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock guard(channel_->lock);
      for (;;) {
        if (!channel_->items.empty()) {
          T item = std::move(channel_->items.front());
          channel_->items.pop_front();
          return Received(std::in_place_index<0>, std::move(item));
        }
        if (channel_->senders == 0)
          return Closed{};
        if (!deadline) {
          channel_->wake.wait(guard);
        } else if (channel_->wake.wait_until(guard, *deadline) == std::cv_status::timeout &&
                   channel_->items.empty()) {
          return Timeout{};
        }
      }
    }

  private:
    std::shared_ptr<Channel> channel_;
  };

  static std::pair<Sender, Receiver> make() {
    auto c = std::make_shared<Channel>();
    return {Sender(c), Receiver(c)};
  }
};

} // namespace tarvi_client::voice
