// Keep-alive and idle timeout: a quiet connection outlives the 15 s idle timeout, and one whose
// peer vanished ends by it. These wait out the real timers, 15 to 20 s each.
#include "common/src/net/endpoint.h"
#include "common/src/net/quic_constants.h"
#include "tests/common/quic_fixture.h"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <signal.h>

namespace net = tarvi_common::net;
using namespace std::chrono_literals;
using asio::awaitable;

namespace {

TEST(QuicIdle, KeepAliveHoldsAQuietConnectionPastTheIdleTimeout) {
  quic_test::ServerProcess server({"--echo", "--listen", "[::1]:0"});
  ASSERT_TRUE(server.started());
  quic_test::run_for(30s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    auto connection = co_await endpoint->connect(server.address(), *config);
    EXPECT_TRUE(connection);
    if (!connection)
      co_return;
    asio::steady_timer timer(ex, net::IDLE_TIMEOUT + 1500ms);
    co_await timer.async_wait(asio::use_awaitable);
    EXPECT_FALSE(connection->close_reason()) << connection->close_reason()->text();
    const std::vector<uint8_t> ping{1, 2, 3};
    connection->send_datagram(ping);
    auto echoed = co_await connection->receive_datagram();
    EXPECT_TRUE(echoed && *echoed == ping);
    connection->close(net::CLOSE_CODE, "");
    co_await endpoint->wait_idle();
  });
}

TEST(QuicIdle, ConnectionToAVanishedPeerEndsByIdleTimeout) {
  quic_test::ServerProcess server({"--echo", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.started());
  quic_test::run_for(30s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    auto connection = co_await endpoint->connect(server.address(), *config);
    EXPECT_TRUE(connection);
    if (!connection)
      co_return;
    server.kill(SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    co_await connection->closed();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(connection->close_reason()->kind, net::CloseKind::TimedOut);
    EXPECT_GE(took, net::IDLE_TIMEOUT - 1s);
    // A keep-alive ping sent into the silence may restart the idle timer once (RFC 9000, 10.1).
    EXPECT_LT(took, net::IDLE_TIMEOUT + net::KEEP_ALIVE + 2s);
    EXPECT_EQ(endpoint->connection_count(), 0u);
  });
}

} // namespace
