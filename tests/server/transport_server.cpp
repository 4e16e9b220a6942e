/*
 * Runs a QUIC server endpoint and one handler coroutine for each accepted connection. make() sets
 * up the endpoint and the certificate's fingerprint, serve() accepts and spawns, and relay() sends
 * to the connections listed at that moment. serve_echo() is a handler that echoes the stream and
 * the datagrams side by side. The list of connections is shared without a lock, so serve(), the
 * handler runs and relay() belong on one thread or strand.
 */
#include "tests/server/transport_server.h"

#include "common/src/net/fingerprint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <charconv>
#include <string_view>

namespace tarvi_test_server {

namespace net = tarvi_common::net;

// The list sits behind a shared_ptr so that handler runs can keep it alive after the server object
// has been moved or destroyed.
TransportServer::TransportServer(net::Endpoint endpoint, std::string fingerprint)
    : endpoint_(std::move(endpoint)), fingerprint_(std::move(fingerprint)),
      connections_(std::make_shared<std::list<Connection>>()) {}

tarvi::Result<TransportServer> TransportServer::make(const asio::any_io_executor& executor,
                                                     const asio::ip::udp::endpoint& listen,
                                                     const net::ServerIdentity& identity,
                                                     const std::string& alpn) {
  TRY(config, net::make_server_config(identity, alpn));
  TRY(endpoint, net::make_endpoint(executor, listen, std::move(config)));
  std::string fingerprint = net::fingerprint_of_certificate(identity.certificate_der).text();
  return TransportServer(std::move(endpoint), std::move(fingerprint));
}

asio::awaitable<void> TransportServer::serve(Handler handler) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto accepted = co_await endpoint_.accept();
    if (!accepted)
      co_return;
    auto connections = connections_;
    // Iterators of a std::list stay valid while other entries come and go, so each run can later
    // erase exactly its own.
    auto it = connections->insert(connections->end(), *accepted);
    asio::co_spawn(
        executor,
        [connections, it, handler, connection = *accepted]() -> asio::awaitable<void> {
          co_await handler(connection);
          connections->erase(it);
        },
        asio::detached);
  }
}

void TransportServer::relay(const Connection& from, std::span<const uint8_t> datagram) const {
  // Entries are copies of the connection, so core() is compared and not the object's address. A
  // closed connection stays listed until its handler returns and is skipped until then.
  for (const Connection& c : *connections_)
    if (c.core() != from.core() && !c.close_reason())
      c.send_datagram(datagram);
}

namespace {

asio::awaitable<void> echo_stream(Connection connection) {
  for (;;) {
    auto chunk = co_await connection.read_chunk();
    // A failed read and a read without a chunk both end the echo; the double dereference below
    // needs both checks.
    if (!chunk || !*chunk)
      co_return;
    if (!co_await connection.write_all(**chunk))
      co_return;
  }
}

// For example, "close 7 bye" closes with code 7 and reason "bye".
asio::awaitable<void> echo_datagrams(Connection connection) {
  constexpr std::string_view close_command = "close ";
  for (;;) {
    auto datagram = co_await connection.receive_datagram();
    if (!datagram)
      co_return;
    std::string_view text(reinterpret_cast<const char*>(datagram->data()), datagram->size());
    if (text.starts_with(close_command)) {
      text.remove_prefix(close_command.size());
      uint64_t code = 0;
      // Without digits, from_chars leaves `code` at 0 and `end` at the start, so "close bye"
      // closes with code 0 and reason "bye".
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
      std::string_view reason(end, text.data() + text.size() - end);
      if (reason.starts_with(' '))
        reason.remove_prefix(1);
      connection.close(code, reason);
      co_return;
    }
    connection.send_datagram(*datagram);
  }
}

} // namespace

asio::awaitable<void> serve_echo(Connection connection) {
  using namespace asio::experimental::awaitable_operators;
  // Waits until both loops have returned; one returning normally does not stop the other.
  co_await (echo_stream(connection) && echo_datagrams(connection));
}

} // namespace tarvi_test_server
