// tarvi-test-server: a small tarvi server for tests and for trying the client.
// Its first line on standard output is "listening ADDRESS fingerprint FINGERPRINT".
#include "tests/server/protocol_server.h"
#include "tests/server/server_identity.h"
#include "tests/server/server_options.h"
#include "tests/server/transport_server.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cstdio>

using namespace tarvi_test_server;

namespace {

std::string address_text(const asio::ip::udp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

int fail(const tarvi::Error& error) {
  std::fprintf(stderr, "tarvi-test-server: %s\n", error.text().c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  auto options = parse_server_options(argc, argv);
  if (!options)
    return fail(options.error());
  auto identity = load_or_make_identity(options->state);
  if (!identity)
    return fail(identity.error());

  // The io_context outlives everything that has timers or sockets on it: the protocol server's
  // links hold both and are freed with it.
  asio::io_context io(1);
  auto protocol_options = parse_protocol_options(options->rest);
  if (!protocol_options)
    return fail(protocol_options.error());
  auto protocol = ProtocolServer::make(*protocol_options, options->state);
  if (!protocol)
    return fail(protocol.error());

  auto server = TransportServer::make(io.get_executor(), options->listen, *identity, options->alpn);
  if (!server)
    return fail(server.error());
  // The signals are caught before the first line is out: whoever reads it may end us at once.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code&, int) { io.stop(); });
  std::printf("listening %s fingerprint %s\n", address_text(server->local_endpoint()).c_str(),
              server->fingerprint().c_str());
  std::fflush(stdout);

  if (options->echo) {
    asio::co_spawn(io, server->serve(serve_echo), asio::detached);
  } else {
    asio::co_spawn(io,
                   server->serve([&](Connection c) { return (*protocol)->serve(std::move(c)); }),
                   asio::detached);
  }
  io.run();
  return 0;
}
