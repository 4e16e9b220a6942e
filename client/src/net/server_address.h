#pragma once
// Turning the address the user typed into socket addresses to try.
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvi_client::net {

inline constexpr uint16_t DEFAULT_PORT = 54288;

// A host name (with its port) that only the system's resolver can turn into addresses.
struct NameToResolve {
  std::string host;
  uint16_t port = DEFAULT_PORT;
  bool operator==(const NameToResolve&) const = default;
};

// What the text names without asking the resolver: a literal address, a name to resolve, or
// the text of what is wrong with it (a port that is not a number).
using AddressPlan =
    std::variant<asio::ip::udp::endpoint, NameToResolve, std::string /* resolver-style error */>;

// A bare IPv4 or IPv6 address (brackets allowed around it) takes the default port; otherwise
// text with a colon is an address or a name with a port; otherwise a name with the default port.
AddressPlan plan_server_address(std::string_view text);

// The socket addresses of text, in the resolver's order, or the resolver's error text. Names
// are resolved on the runtime's resolver thread; abandoning the wait (cancelling the awaiting
// task) returns at once and drops the late answer.
asio::awaitable<std::expected<std::vector<asio::ip::udp::endpoint>, std::string>>
resolve_server_address(std::string text);

} // namespace tarvi_client::net
