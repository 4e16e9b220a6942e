// The congestion-window floor on a real connection through a relay that loses packets.
#include "common/src/net/endpoint.h"
#include "common/src/net/floored_controller.h"
#include "common/src/net/quic_constants.h"
#include "tests/common/quic_fixture.h"
#include "tests/common/quic_relay.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace net = tarvi_common::net;
using namespace std::chrono_literals;
using asio::awaitable;

namespace {

// The checks follow three stages on one connection: the figures right after connecting, the raised
// floor during a lossy echo of 4,000,000 bytes, and the lowered floor afterwards.
TEST(QuicFloor, RaisedFloorHoldsTheWindowThroughLossesAndLoweringReturnsToCubic) {
  // Skipping comes before the server is spawned, so a skipped run starts no child process.
  if (!net::window_floor_available())
    GTEST_SKIP() << "this build's ngtcp2 has no window floor";
  quic_test::ServerProcess server({"--echo", "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(server.started());
  quic_test::run_for(30s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto relay = std::make_shared<quic_test::LossyRelay>(ex, server.address());
    relay->start();
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    auto connected = co_await endpoint->connect(relay->address(), *config);
    EXPECT_TRUE(connected);
    // ASSERT_TRUE expands to a plain return, which a coroutine may not contain, so a failed
    // connect is recorded by EXPECT_TRUE and left with co_return.
    if (!connected)
      co_return;
    net::Connection connection = *connected;

    // A new connection sends by the floor, not by CUBIC's smaller initial window.
    auto start = connection.congestion();
    EXPECT_EQ(start.floor, net::FLOOR_LOW);
    EXPECT_LT(start.controller_window, net::FLOOR_LOW);
    EXPECT_EQ(start.window, net::FLOOR_LOW);

    net::set_window_floor(connection, true);
    EXPECT_EQ(connection.congestion().window, net::FLOOR_RAISED);

    // Losses start only now, so the handshake and the first figures see none. The relay counts
    // client packets only while this is non-zero: the 25th, 50th and so on from here are dropped.
    relay->drop_every = 25;
    const std::vector<uint8_t> bytes(4'000'000, 0x5a);
    bool in_flight_beyond_cubic = false;
    size_t echoed = 0;
    {
      using namespace asio::experimental::awaitable_operators;
      auto writer = [&]() -> awaitable<void> { (void)co_await connection.write_all(bytes); };
      // An error or an empty chunk ends the reader early; the short count then fails the check on
      // echoed below.
      auto reader = [&]() -> awaitable<void> {
        while (echoed < bytes.size()) {
          auto chunk = co_await connection.read_chunk();
          if (!chunk || !*chunk)
            co_return;
          echoed += (*chunk)->size();
        }
      };
      // This loop has no exit of its own and ends only when it is cancelled.
      auto watcher = [&]() -> awaitable<void> {
        asio::steady_timer timer(ex);
        for (;;) {
          timer.expires_after(200us);
          co_await timer.async_wait(asio::use_awaitable);
          auto figures = connection.congestion();
          EXPECT_EQ(figures.window, net::FLOOR_RAISED);
          if (figures.bytes_in_flight > figures.controller_window)
            in_flight_beyond_cubic = true;
        }
      };
      // The && waits for both writer and reader, and the || then cancels the watcher. The three
      // lambdas are named variables because their coroutines reach the captures through the
      // closure objects, which must outlive the await.
      co_await ((writer() && reader()) || watcher());
    }
    EXPECT_EQ(echoed, bytes.size());
    EXPECT_GT(relay->dropped, 0u);

    auto after = connection.congestion();
    EXPECT_NE(after.ssthresh, UINT64_MAX) << "CUBIC saw no congestion event";
    EXPECT_LT(after.controller_window, net::FLOOR_RAISED);
    EXPECT_EQ(after.window, net::FLOOR_RAISED);
    EXPECT_TRUE(in_flight_beyond_cubic) << "the floor did not let more than CUBIC's window fly";

    net::set_window_floor(connection, false);
    auto lowered = connection.congestion();
    EXPECT_EQ(lowered.floor, net::FLOOR_LOW);
    // Losses decide which of the two is larger by now, so the expected window is computed and not
    // a fixed number.
    EXPECT_EQ(lowered.window, std::max(lowered.controller_window, net::FLOOR_LOW));

    connection.close(net::CLOSE_CODE, "");
    co_await endpoint->wait_idle();
    relay->stop();
  });
}

} // namespace
