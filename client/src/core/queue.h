#pragma once
// An unbounded queue between threads with copyable senders and one receiver. A send never
// waits; when the receiver is gone the message is dropped and send() says so. The receiver
// learns that the queue is closed once every sender is released and everything queued has
// been taken. It can be awaited from Asio (receive(), async_wait()) or woken through a
// callback (set_waker(), which the UI thread's pump uses).
#include <algorithm>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tarvi_client::app {

template <typename T> class Sender;
template <typename T> class Receiver;
template <typename T> std::pair<Sender<T>, Receiver<T>> make_queue();

namespace detail {

template <typename T> class Channel {
public:
  // Appends a message and wakes the receiver; false when the receiver is gone.
  bool push(T message) {
    Waiters waiters;
    std::function<void()> waker;
    {
      std::lock_guard guard(lock_);
      if (!receiver_alive_)
        return false;
      messages_.push_back(std::move(message));
      waiters.swap(waiters_);
      waker = waker_;
    }
    wake(waiters, waker);
    return true;
  }

  void add_sender() {
    std::lock_guard guard(lock_);
    ++senders_;
  }

  void release_sender() {
    Waiters waiters;
    std::function<void()> waker;
    {
      std::lock_guard guard(lock_);
      if (--senders_ != 0 || !receiver_alive_)
        return;
      waiters.swap(waiters_);
      waker = waker_;
    }
    wake(waiters, waker);
  }

  // Drops everything queued and every further message. The waiter and waker go too, so that
  // nothing they hold keeps the receiver's side alive.
  void release_receiver() {
    std::deque<T> dropped;
    Waiters waiters;
    std::function<void()> waker;
    {
      std::lock_guard guard(lock_);
      receiver_alive_ = false;
      dropped.swap(messages_);
      waiters.swap(waiters_);
      waker = std::exchange(waker_, {});
    }
    // Released outside the lock: their destructors may send on other queues.
  }

  struct Empty {};
  struct Closed {};
  using Taken = std::variant<T, Empty, Closed>;

  Taken take() {
    std::lock_guard guard(lock_);
    if (!messages_.empty()) {
      T message = std::move(messages_.front());
      messages_.pop_front();
      return Taken(std::in_place_index<0>, std::move(message));
    }
    if (senders_ == 0)
      return Closed{};
    return Empty{};
  }

  // The waker runs on the sending thread after every send and when the last sender goes.
  void set_waker(std::function<void()> waker) {
    bool ready;
    {
      std::lock_guard guard(lock_);
      waker_ = waker;
      ready = !messages_.empty() || senders_ == 0;
    }
    if (ready && waker)
      waker();
  }

  // Runs `waiter` once the queue holds a message or is closed, at once when it already does.
  // Returns an id for cancel_wait, or nothing when it ran at once.
  std::optional<uint64_t> wait(std::function<void()> waiter) {
    {
      std::lock_guard guard(lock_);
      if (messages_.empty() && senders_ != 0) {
        waiters_.emplace_back(++wait_id_, std::move(waiter));
        return wait_id_;
      }
    }
    waiter();
    return std::nullopt;
  }

  // Takes back the waiter of wait `id` if it has not run yet; true when it was taken.
  bool cancel_wait(uint64_t id) {
    std::function<void()> waiter;
    {
      std::lock_guard guard(lock_);
      auto it = std::find_if(waiters_.begin(), waiters_.end(),
                             [id](const auto& entry) { return entry.first == id; });
      if (it == waiters_.end())
        return false;
      waiter = std::move(it->second);
      waiters_.erase(it);
    }
    return true;
  }

private:
  using Waiters = std::vector<std::pair<uint64_t, std::function<void()>>>;

  static void wake(const Waiters& waiters, const std::function<void()>& waker) {
    for (const auto& [id, waiter] : waiters)
      waiter();
    if (waker)
      waker();
  }

  std::mutex lock_; // guards everything below
  std::deque<T> messages_;
  size_t senders_ = 1;
  bool receiver_alive_ = true;
  Waiters waiters_; // one-shot each, from async_wait
  uint64_t wait_id_ = 0;
  std::function<void()> waker_; // persistent, from set_waker
};

} // namespace detail

template <typename T> class Sender {
public:
  Sender(const Sender& other) : channel_(other.channel_) {
    if (channel_)
      channel_->add_sender();
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the message; false when the receiver is gone (the message is then dropped).
  bool send(T message) const { return channel_ && channel_->push(std::move(message)); }

  // Releases this sender now; the queue closes for the receiver when it was the last one.
  void reset() {
    if (auto channel = std::move(channel_))
      channel->release_sender();
  }

private:
  template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Sender(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  std::shared_ptr<detail::Channel<T>> channel_;
};

template <typename T> class Receiver {
public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  struct Empty {};
  struct Closed {};
  // One message, or nothing queued yet, or the queue closed for good.
  using Polled = std::variant<T, Empty, Closed>;

  Polled try_receive() {
    if (!channel_)
      return Closed{};
    auto taken = channel_->take();
    using Channel = detail::Channel<T>;
    if (std::holds_alternative<typename Channel::Closed>(taken))
      return Closed{};
    if (std::holds_alternative<typename Channel::Empty>(taken))
      return Empty{};
    return Polled(std::in_place_index<0>, std::get<0>(std::move(taken)));
  }

  // The oldest message, waiting while the queue is empty; nothing once it is closed.
  // Cancelling the wait (asio's per-operation cancellation) takes no message out.
  asio::awaitable<std::optional<T>> receive() {
    for (;;) {
      auto polled = try_receive();
      if (std::holds_alternative<Closed>(polled))
        co_return std::nullopt;
      if (!std::holds_alternative<Empty>(polled))
        co_return std::get<0>(std::move(polled));
      co_await async_wait(asio::use_awaitable);
      // A message that arrived together with the cancellation stays queued for the next turn.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw std::system_error(asio::error::operation_aborted);
    }
  }

  // Completes with no error once a message is queued or the queue is closed, with
  // operation_aborted when cancelled. Takes nothing out of the queue.
  template <typename Token> auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [](auto handler, std::shared_ptr<detail::Channel<T>> channel) {
          start_wait(std::move(handler), std::move(channel));
        },
        token, channel_);
  }

  // Calls `waker` from the sending thread after every send and when the queue closes, and
  // once at once when a message is already queued or the queue is closed.
  void set_waker(std::function<void()> waker) {
    if (channel_)
      channel_->set_waker(std::move(waker));
  }

  // Releases the receiver: every queued and later message is dropped.
  void reset() {
    if (auto channel = std::move(channel_))
      channel->release_receiver();
  }

private:
  template <typename U> friend std::pair<Sender<U>, Receiver<U>> make_queue();
  explicit Receiver(std::shared_ptr<detail::Channel<T>> channel) : channel_(std::move(channel)) {}

  template <typename Handler>
  static void start_wait(Handler handler, std::shared_ptr<detail::Channel<T>> channel) {
    auto executor = asio::get_associated_executor(handler);
    // The pending wait counts as work, so that the runtime keeps running while it waits.
    struct Pending {
      Handler handler;
      asio::executor_work_guard<decltype(executor)> work;
    };
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto pending =
        std::make_shared<Pending>(Pending{std::move(handler), asio::make_work_guard(executor)});
    auto complete = [pending](std::error_code error) {
      auto target = pending->work.get_executor();
      asio::post(target, [pending, error]() mutable {
        asio::get_associated_cancellation_slot(pending->handler).clear();
        pending->work.reset();
        std::move(pending->handler)(error);
      });
    };
    if (!channel) {
      complete({});
      return;
    }
    auto id = channel->wait([complete] { complete({}); });
    if (id && slot.is_connected()) {
      slot.assign([weak = std::weak_ptr(channel), id = *id, complete](asio::cancellation_type) {
        if (auto channel = weak.lock(); channel && channel->cancel_wait(id))
          complete(asio::error::operation_aborted);
      });
    }
  }

  std::shared_ptr<detail::Channel<T>> channel_;
};

// A new queue with its one sender and its receiver.
template <typename T> std::pair<Sender<T>, Receiver<T>> make_queue() {
  auto channel = std::make_shared<detail::Channel<T>>();
  return {Sender<T>(channel), Receiver<T>(std::move(channel))};
}

} // namespace tarvi_client::app
