// The race of connection attempts over resolved addresses: spaced starts, the first success
// wins, the version refusal at once, the text of the attempt that finished last.
#include "client/src/net/connect.h"
#include "tests/client/session_harness.h"

#include <asio/experimental/awaitable_operators.hpp>

namespace tarvi_client::net::testing {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

struct Raced {
  tarvi::Result<Connected> result;
  Clock::duration took;
};

// Runs connect_to_first to its end on a runtime of its own.
Raced race(std::vector<udp::endpoint> addresses) {
  asio::io_context runtime;
  std::optional<Raced> out;
  asio::co_spawn(
      runtime,
      [&]() -> asio::awaitable<void> {
        auto endpoint = tarvi_common::net::make_client_endpoint(runtime.get_executor());
        auto config = tarvi_common::net::make_client_config();
        EXPECT_TRUE(endpoint && config);
        auto shared = std::make_shared<tarvi_common::net::Endpoint>(std::move(*endpoint));
        auto started = Clock::now();
        auto result = co_await connect_to_first(shared, *config, "chat.example.org", addresses);
        out.emplace(Raced{std::move(result), Clock::now() - started});
        if (out->result)
          out->result->connection.close(0, "");
      },
      asio::detached);
  runtime.run_for(20s);
  return std::move(*out);
}

udp::endpoint loopback_v6(uint16_t port) {
  return {asio::ip::make_address("::1"), port};
}

struct Silent {
  Silent() : socket(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  udp::endpoint at() const { return socket.local_endpoint(); }
  asio::io_context io;
  udp::socket socket;
};

TEST(SessionAttempts, TheSecondAddressWinsWhenTheFirstIsSilent) {
  Silent silent;
  TestServer server;
  auto raced = race({silent.at(), loopback_v6(server.port())});
  ASSERT_TRUE(raced.result) << raced.result.error().text();
  EXPECT_EQ(raced.result->fingerprint, server.fingerprint());
  EXPECT_GE(raced.took, 250ms); // the second attempt waited its turn
  EXPECT_LT(raced.took, 2s);    // and did not wait for the first to give up
}

TEST(SessionAttempts, AnotherVersionEndsTheRaceAtOnce) {
  Silent silent;
  TestServer other({"--alpn", "tarvi/2"});
  auto raced = race({silent.at(), loopback_v6(other.port())});
  ASSERT_FALSE(raced.result);
  EXPECT_EQ(raced.result.error().text(),
            "The server speaks another version of tarvi: it or this app needs an update.");
  EXPECT_LT(raced.took, 2s);
}

TEST(SessionAttempts, TheLastToFinishGivesTheText) {
  Silent first;
  std::vector<udp::endpoint> addresses = {first.at()};
  {
    Silent gone; // nothing listens there any more; the attempt times out like the first
    addresses.push_back(gone.at());
  }
  auto raced = race(addresses);
  ASSERT_FALSE(raced.result);
  EXPECT_EQ(raced.result.error().text(), "No answer from chat.example.org. Is the server running?");
  EXPECT_GE(raced.took, 5250ms); // the second attempt's own 5 s, after its 250 ms delay

  auto none = race({});
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().text(), "Can't find chat.example.org.");
}

} // namespace
} // namespace tarvi_client::net::testing
