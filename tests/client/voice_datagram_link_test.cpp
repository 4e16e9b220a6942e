// The share and watch threads' datagram link on real QUIC against the test server's echo.
#include "client/src/net/connection_datagram_link.h"
#include "common/src/net/endpoint.h"
#include "tests/common/quic_fixture.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
namespace net = tarvi_common::net;

namespace {

TEST(VoiceDatagramLink, SendsFromAnyThreadAndReadsTheRoundTrip) {
  quic_test::ServerProcess server({"--listen", "127.0.0.1:0", "--echo"});
  ASSERT_TRUE(server.started());
  quic_test::run_for(20s, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    EXPECT_TRUE(endpoint && config);
    if (!endpoint || !config)
      co_return;
    auto connection = co_await endpoint->connect(server.address(), *config);
    EXPECT_TRUE(connection);
    if (!connection)
      co_return;
    auto link = tarvi_client::net::make_datagram_link(*connection);
    const std::vector<uint8_t> datagram{1, 2, 0, 7, 7, 7};
    std::thread([link, datagram] { link->send(datagram); }).join();
    auto echoed = co_await connection->receive_datagram();
    EXPECT_TRUE(echoed);
    if (echoed)
      EXPECT_EQ(*echoed, datagram);
    EXPECT_GT(link->rtt().count(), 0);
    // A datagram larger than the connection carries is lost without a word.
    link->send(std::vector<uint8_t>(connection->max_datagram_size() + 1, 0));
    connection->close(0, "");
    co_return;
  });
}

} // namespace
