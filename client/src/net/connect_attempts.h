#pragma once
// The set of connection attempts of one connecting. Each attempt runs as a task of its own;
// releasing the set cancels every attempt that has not finished, and a connection that such an
// attempt made meanwhile is dropped with it.
#include "client/src/net/connect.h"
#include "client/src/net/doorbell.h"

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarvi_client::net {

struct AttemptTimedOut {};
struct AttemptFailed {
  tarvi::Error error;
  bool other_version = false; // the handshake failed with error 0x178
  bool abnormal = false;      // the task itself failed; connecting ends at once
};
// Timed out first: the value a task that failed inside leaves behind.
using AttemptOutcome = std::variant<AttemptTimedOut, AttemptFailed, Connected>;

// One attempt: wait for delay, then at most ATTEMPT_LIMIT for the handshake and certificate.
asio::awaitable<AttemptOutcome> connect_task(std::shared_ptr<tarvi_common::net::Endpoint> endpoint,
                                             tarvi_common::net::ClientConfig config,
                                             asio::ip::udp::endpoint address,
                                             std::chrono::milliseconds delay);

class AttemptSet {
public:
  explicit AttemptSet(const asio::any_io_executor& executor);
  ~AttemptSet();
  AttemptSet(const AttemptSet&) = delete;
  AttemptSet& operator=(const AttemptSet&) = delete;

  void start(std::shared_ptr<tarvi_common::net::Endpoint> endpoint,
             const tarvi_common::net::ClientConfig& config, asio::ip::udp::endpoint address,
             std::chrono::milliseconds delay);

  // The next outcome in the order the attempts finish; none when every one has been taken.
  asio::awaitable<std::optional<AttemptOutcome>> next();

private:
  // Shared with the attempt tasks, which may finish after the set is gone.
  // The cancellation signals live here too: an attempt's task uses its signal's slot until it
  // has finished.
  struct State {
    explicit State(const asio::any_io_executor& executor) : ready(executor) {}
    Doorbell ready;
    std::deque<AttemptOutcome> outcomes;
    std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
    bool released = false;
  };
  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
  size_t started_ = 0;
  size_t taken_ = 0;
};

} // namespace tarvi_client::net
