#pragma once
// Wakes every coroutine that waits on it. Used on one thread (the endpoint's), so a waiter that
// checks its condition and then waits cannot miss a wake-up.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace tarvi_common::net {

class Signal {
public:
  explicit Signal(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}

  void notify() { timer_.cancel(); }

  // Returns false when the waiting coroutine was cancelled (Asio's per-operation cancellation,
  // as the awaitable operators use it).
  asio::awaitable<bool> wait() {
    co_await timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() == asio::cancellation_type::none;
  }

private:
  asio::steady_timer timer_;
};

} // namespace tarvi_common::net
