#include "client/src/net/server_address.h"

#include "client/src/net/doorbell.h"

#include <asio/this_coro.hpp>
#include <charconv>
#include <memory>
#include <optional>

namespace tarvi_client::net {
namespace {

using asio::ip::udp;

std::optional<asio::ip::address> literal_address(std::string_view text) {
  std::error_code error;
  auto address = asio::ip::make_address(std::string(text), error);
  if (error)
    return std::nullopt;
  return address;
}

} // namespace

AddressPlan plan_server_address(std::string_view text) {
  std::string_view host = text;
  while (host.starts_with('['))
    host.remove_prefix(1);
  while (host.ends_with(']'))
    host.remove_suffix(1);
  // A bare address, also a bracketed IPv6 one without a port, takes the default port.
  if (auto address = literal_address(host))
    return udp::endpoint(*address, DEFAULT_PORT);

  auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return NameToResolve{std::string(text), DEFAULT_PORT};

  std::string_view name = text.substr(0, colon);
  std::string_view port_text = text.substr(colon + 1);
  uint16_t port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size())
    return std::string("invalid port value");
  // An IPv4 address or a bracketed IPv6 address before the port is a socket-address literal.
  if (name.starts_with('[') && name.ends_with(']')) {
    if (auto address = literal_address(name.substr(1, name.size() - 2));
        address && address->is_v6())
      return udp::endpoint(*address, port);
  } else if (auto address = literal_address(name); address && address->is_v4()) {
    return udp::endpoint(*address, port);
  }
  return NameToResolve{std::string(name), port};
}

asio::awaitable<std::expected<std::vector<udp::endpoint>, std::string>>
resolve_server_address(std::string text) {
  using Outcome = std::expected<std::vector<udp::endpoint>, std::string>;
  AddressPlan plan = plan_server_address(text);
  if (auto* endpoint = std::get_if<udp::endpoint>(&plan))
    co_return std::vector<udp::endpoint>{*endpoint};
  if (auto* error = std::get_if<std::string>(&plan))
    co_return std::unexpected(*error);
  const auto& name = std::get<NameToResolve>(plan);

  // The resolver's answer lands in state shared with its completion handler, which keeps the
  // resolver alive; when this task is abandoned the handler finds nobody waiting and only
  // releases the state.
  struct State {
    explicit State(const asio::any_io_executor& executor) : resolver(executor), done(executor) {}
    udp::resolver resolver;
    Doorbell done;
    std::optional<Outcome> outcome;
  };
  auto executor = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>(executor);
  state->resolver.async_resolve(
      name.host, std::to_string(name.port), udp::resolver::numeric_service,
      [state](const std::error_code& error, udp::resolver::results_type results) {
        if (error) {
          state->outcome = std::unexpected(error.message());
        } else {
          std::vector<udp::endpoint> found;
          for (const auto& entry : results)
            found.push_back(entry.endpoint());
          state->outcome = std::move(found);
        }
        state->done.ring();
      });
  co_await state->done.wait();
  co_return std::move(*state->outcome);
}

} // namespace tarvi_client::net
