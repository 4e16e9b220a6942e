#pragma once
// A wake-up for one task on the network runtime: ring() makes the pending or the next wait()
// complete. Waiting can be cancelled like any Asio operation, so a task blocked in it can be
// abandoned (by an || of awaitables, for example) without leaving anything behind.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace tarvi_client::net {

class Doorbell {
public:
  explicit Doorbell(const asio::any_io_executor& executor)
      : timer_(executor, std::chrono::steady_clock::time_point::max()) {}

  // Only on the runtime's thread.
  void ring() {
    rung_ = true;
    timer_.cancel();
  }

  asio::awaitable<void> wait() {
    while (!rung_) {
      std::error_code ignored;
      timer_.expires_at(std::chrono::steady_clock::time_point::max());
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    rung_ = false;
  }

private:
  asio::steady_timer timer_;
  bool rung_ = false;
};

} // namespace tarvi_client::net
