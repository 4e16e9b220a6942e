/*
 * Runs several connection attempts side by side and hands out their outcomes in the order they
 * finish. AttemptSet::start spawns one connect_task per address; its completion handler queues the
 * outcome in the shared state and rings, which wakes next(). Destroying the set cancels what still
 * runs, while the handlers keep the state alive until they are done.
 */
#include "client/src/net/connect_attempts.h"

#include "client/src/net/end_texts.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

namespace tarvi_client::net {
namespace {

using namespace asio::experimental::awaitable_operators;
using tarvi_common::net::ClientConfig;
using tarvi_common::net::Endpoint;

// Boxed, because the awaitable operators would flatten a variant into the race's own result.
struct Handshake {
  AttemptOutcome outcome;
};

asio::awaitable<Handshake> handshake(std::shared_ptr<Endpoint> endpoint, ClientConfig config,
                                     asio::ip::udp::endpoint address) {
  auto connected = co_await endpoint->connect(address, config);
  // The flag marks a failed protocol negotiation, which makes connect_to_first end the race with
  // its other-version error.
  if (!connected)
    co_return Handshake{AttemptFailed{tarvi::Error(connected.error().text()),
                                      connected.error().is_no_application_protocol()}};
  auto certificate = connected->peer_certificate();
  if (certificate.empty())
    co_return Handshake{AttemptFailed{no_certificate_error()}};
  auto fingerprint = tarvi_common::net::fingerprint_of_certificate(certificate);
  co_return Handshake{Connected{std::move(*connected), fingerprint}};
}

asio::awaitable<void> sleep(std::chrono::steady_clock::duration span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<AttemptOutcome> connect_task(std::shared_ptr<Endpoint> endpoint,
                                             ClientConfig config, asio::ip::udp::endpoint address,
                                             std::chrono::milliseconds delay) {
  co_await sleep(delay);
  // The limit counts from the end of the delay: the third address, delayed 2 × 250 ms, has until
  // 5.5 s. Index 1 below means the timer won.
  auto outcome =
      co_await (handshake(std::move(endpoint), std::move(config), address) || sleep(ATTEMPT_LIMIT));
  if (outcome.index() == 1)
    co_return AttemptTimedOut{};
  co_return std::get<0>(std::move(outcome)).outcome;
}

AttemptSet::AttemptSet(const asio::any_io_executor& executor)
    : executor_(executor), state_(std::make_shared<State>(executor)) {}

AttemptSet::~AttemptSet() {
  // Set before the signals fire, so that a completion they cause already finds it and queues
  // nothing.
  state_->released = true;
  for (auto& signal : state_->signals)
    signal->emit(asio::cancellation_type::terminal);
}

void AttemptSet::start(std::shared_ptr<Endpoint> endpoint, const ClientConfig& config,
                       asio::ip::udp::endpoint address, std::chrono::milliseconds delay) {
  // Held by pointer so that its address stays put as more are added; the running task's slot
  // refers to it.
  auto& signal = state_->signals.emplace_back(std::make_unique<asio::cancellation_signal>());
  ++started_;
  asio::co_spawn(
      executor_, connect_task(std::move(endpoint), config, address, delay),
      asio::bind_cancellation_slot(
          signal->slot(), [state = state_](std::exception_ptr failure, AttemptOutcome outcome) {
            if (state->released)
              return; // a connection made meanwhile is dropped with the outcome
            if (failure) {
              std::string text = "an attempt to connect failed";
              try {
                std::rethrow_exception(failure);
              } catch (const std::exception& e) {
                text = e.what();
              } catch (...) {
              }
              // Marked abnormal: connect_to_first then returns this error at once instead of
              // waiting for the other attempts.
              outcome = AttemptFailed{tarvi::Error(text), false, true};
            }
            state->outcomes.push_back(std::move(outcome));
            state->ready.ring();
          }));
}

// Yields nothing once every started attempt has been taken, at once if none was started. Otherwise
// it checks the queue again after each wake, so a ring alone never counts as an outcome.
asio::awaitable<std::optional<AttemptOutcome>> AttemptSet::next() {
  if (taken_ == started_)
    co_return std::nullopt;
  while (state_->outcomes.empty())
    co_await state_->ready.wait();
  auto outcome = std::move(state_->outcomes.front());
  state_->outcomes.pop_front();
  ++taken_;
  co_return outcome;
}

} // namespace tarvi_client::net
