#include "client/src/net/connect.h"

#include "client/src/net/connect_attempts.h"
#include "client/src/net/end_texts.h"
#include "client/src/net/server_address.h"
#include "client/src/net/session.h"
#include "common/src/net/quic_constants.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tarvi_client::net {
namespace {

using namespace asio::experimental::awaitable_operators;
using tarvi_common::net::ClientConfig;
using tarvi_common::net::Endpoint;

asio::awaitable<void> sleep(std::chrono::steady_clock::duration span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<void> wait_for_log_out(app::CommandReceiver& commands) {
  for (;;) {
    auto command = co_await commands.receive();
    if (!command || std::holds_alternative<app::Command::LogOut>(command->value))
      co_return;
    // Every other command, Connect and Quit among them, is lost while connecting.
  }
}

asio::awaitable<tarvi::Result<Connected>> connect_to_any(std::shared_ptr<Endpoint> endpoint,
                                                         ClientConfig config, std::string address) {
  auto addresses = co_await resolve_server_address(address);
  if (!addresses)
    co_return std::unexpected(name_not_found_error(address, addresses.error()));
  co_return co_await connect_to_first(std::move(endpoint), std::move(config), std::move(address),
                                      std::move(*addresses));
}

asio::awaitable<tarvi::Result<Connected>>
connect_to_first(std::shared_ptr<Endpoint> endpoint, ClientConfig config, std::string address,
                 std::vector<asio::ip::udp::endpoint> addresses) {
  // The delays are fixed now: an early failure does not bring the next attempt forward.
  AttemptSet attempts(co_await asio::this_coro::executor);
  for (size_t i = 0; i < addresses.size(); ++i)
    attempts.start(endpoint, config, addresses[i], i * ATTEMPT_SPACING);

  tarvi::Error last = no_addresses_error(address);
  while (auto outcome = co_await attempts.next()) {
    if (auto* connected = std::get_if<Connected>(&*outcome))
      co_return std::move(*connected);
    if (std::holds_alternative<AttemptTimedOut>(*outcome)) {
      last = no_answer_error(address);
      continue;
    }
    auto& failed = std::get<AttemptFailed>(*outcome);
    if (failed.other_version)
      co_return std::unexpected(other_version_error());
    if (failed.abnormal)
      co_return std::unexpected(std::move(failed.error));
    last = cannot_connect_error(address, failed.error.text());
  }
  co_return std::unexpected(std::move(last));
}

asio::awaitable<tarvi::Result<>> connect_and_run_session(app::ConnectRequest request,
                                                         app::CommandReceiver& commands,
                                                         app::EventSender& events) {
  // A new configuration for every connecting: whatever TLS keeps from a handshake lasts for
  // this connecting and its session only.
  auto config = tarvi_common::net::make_client_config();
  if (!config)
    co_return std::unexpected(network_unusable_error(config.error().text()));
  auto executor = co_await asio::this_coro::executor;
  auto made = tarvi_common::net::make_client_endpoint(executor);
  if (!made)
    co_return std::unexpected(network_unusable_error(made.error().text()));
  // Shared with the attempt tasks, which may outlive connect_to_any by a turn of the runtime.
  auto endpoint = std::make_shared<Endpoint>(std::move(*made));

  auto raced = co_await (wait_for_log_out(commands) ||
                         connect_to_any(endpoint, std::move(*config), request.address));
  if (raced.index() == 0)
    co_return tarvi::Result<>{}; // logged out while connecting: nothing to tell
  auto connected = std::get<1>(std::move(raced));
  if (!connected)
    co_return std::unexpected(std::move(connected).error());

  auto result = co_await run_session(connected->connection, std::move(request),
                                     connected->fingerprint, commands, events);

  connected->connection.close(tarvi_common::net::CLOSE_CODE, "");
  // The close goes out while the endpoint runs on for a moment.
  co_await (endpoint->wait_idle() || sleep(CLOSING_WAIT));
  co_return result;
}

} // namespace tarvi_client::net
