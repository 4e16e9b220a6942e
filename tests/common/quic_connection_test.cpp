// The transport against the test server on loopback: handshake, stream, datagrams, closes.
#include "common/src/net/endpoint.h"
#include "common/src/net/fingerprint.h"
#include "common/src/net/quic_constants.h"
#include "tests/common/quic_fixture.h"

#include <array>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <iterator>

namespace net = tarvi_common::net;
using namespace std::chrono_literals;
using asio::awaitable;
using quic_test::run_for;
using quic_test::ServerProcess;

namespace {

// Each test runs once per address family. The name goes into the test's name and its state folder;
// port 0 in the listen address lets the system pick a free port, so runs don't collide.
struct Family {
  const char* name;
  const char* listen;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Family;
// without it a failure prints the struct's raw bytes.
void PrintTo(const Family& family, std::ostream* out) {
  *out << family.name;
}

class QuicConnection : public ::testing::TestWithParam<Family> {
protected:
  // Extra arguments go after the common ones, so a test adds options without repeating the
  // address.
  std::vector<std::string> server_args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args{"--echo", "--listen", GetParam().listen};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The same size and seed give the same bytes, so a test can rebuild what it expects. The top byte
// of the state is used because the low byte of a generator modulo 2^32 repeats after at most 256
// steps.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

TEST_P(QuicConnection, HandshakeAgreesOnTheProtocol) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  run_for(10s, [&](asio::any_io_executor ex) -> awaitable<void> {
    // Checks inside a coroutine use EXPECT and an explicit co_return: the ASSERT macros contain a
    // plain `return`, which a coroutine doesn't allow. The text streamed after EXPECT_TRUE is
    // evaluated on failure alone, so error() isn't called on a success.
    auto endpoint = net::make_client_endpoint(ex);
    EXPECT_TRUE(endpoint) << endpoint.error().text();
    auto config = net::make_client_config();
    EXPECT_TRUE(config) << config.error().text();
    auto connection = co_await endpoint->connect(server.address(), *config);
    EXPECT_TRUE(connection) << connection.error().text();
    if (!connection)
      co_return;
    EXPECT_FALSE(connection->peer_certificate().empty());
    EXPECT_FALSE(connection->close_reason());
    connection->close(net::CLOSE_CODE, "");
    co_await endpoint->wait_idle();
    // The reason must still be readable through the handle after the endpoint has gone idle.
    EXPECT_EQ(connection->close_reason()->kind, net::CloseKind::LocallyClosed);
  });
}

// Connects a fresh client endpoint to the server; the test body gets the connection.
template <typename Body>
void with_connection(const ServerProcess& server, Body body,
                     std::chrono::steady_clock::duration limit = 20s) {
  run_for(limit, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    if (!endpoint || !config) {
      ADD_FAILURE() << "no endpoint or configuration";
      co_return;
    }
    auto connection = co_await endpoint->connect(server.address(), *config);
    if (!connection) {
      ADD_FAILURE() << "can't connect: " << connection.error().text();
      co_return;
    }
    // A co_return in the body ends just the body, so the close and the wait below still run after
    // a check there has failed.
    co_await body(*connection);
    connection->close(net::CLOSE_CODE, "");
    co_await endpoint->wait_idle();
  });
}

TEST_P(QuicConnection, StreamCarriesTenMegabytesEachWayInOrder) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  const std::vector<uint8_t> sent = pattern(10'000'000, 7);
  std::vector<uint8_t> received;
  with_connection(server, [&](net::Connection connection) -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // Writer and reader run side by side because the server echoes while it receives: sending ten
    // megabytes without reading could fill the flow-control windows in both directions and stall.
    auto writer = [&]() -> awaitable<void> {
      // Odd-sized writes, so that chunk edges fall anywhere.
      for (size_t at = 0; at < sent.size();) {
        // 33 writes of 300,007 bytes carry 9,900,231, and the 34th takes the remaining 99,769.
        const size_t step = std::min<size_t>(sent.size() - at, 300'007);
        auto written = co_await connection.write_all(std::span(sent).subspan(at, step));
        EXPECT_TRUE(written) << written.error().text();
        if (!written)
          co_return;
        at += step;
      }
    };
    auto reader = [&]() -> awaitable<void> {
      while (received.size() < sent.size()) {
        auto chunk = co_await connection.read_chunk(100'000);
        // The result has two layers, a failed read and a successful one without a chunk; either
        // ends the reader, since more bytes were still due.
        EXPECT_TRUE(chunk && *chunk);
        if (!chunk || !*chunk)
          co_return;
        EXPECT_LE((*chunk)->size(), 100'000u);
        received.insert(received.end(), (*chunk)->begin(), (*chunk)->end());
      }
    };
    // Waits for both. Leaving by co_return counts as success, so a writer that gives up doesn't
    // cancel the reader.
    co_await (writer() && reader());
  });
  ASSERT_EQ(received.size(), sent.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print the buffers.
  EXPECT_TRUE(received == sent) << "the echoed bytes differ";
}

TEST_P(QuicConnection, DatagramsOfVoiceSizePassBothWays) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  with_connection(server, [&](net::Connection connection) -> awaitable<void> {
    EXPECT_GE(connection.max_datagram_size(), 1160u);
    for (uint32_t i = 0; i < 20; ++i) {
      // A new seed each round, so an echo of an earlier datagram can't pass for this one.
      const auto datagram = pattern(1160, i);
      EXPECT_TRUE(connection.send_datagram(datagram));
      auto echoed = co_await connection.receive_datagram();
      EXPECT_TRUE(echoed);
      if (!echoed)
        co_return;
      EXPECT_TRUE(*echoed == datagram);
    }
  });
}

TEST_P(QuicConnection, FullSendBufferRefusesWithoutBlocking) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  with_connection(server, [&](net::Connection connection) -> awaitable<void> {
    // The network thread is this one, so nothing leaves the buffer while it fills: with
    // 1,160 + 32 bytes each, 55 datagrams fit under 65,504 bytes used and the 56th is refused.
    const auto datagram = pattern(1160, 1);
    // The limit is held against the bytes already queued: before the 55th datagram they are 54 *
    // 1,192 = 64,368, still under it, and before the 56th they are 65,560. The loop must not
    // co_await, or the buffer would drain while it fills; the cap of 1000 ends it if nothing is
    // refused.
    int queued = 0;
    while (queued < 1000 && connection.send_datagram_unless_full(datagram))
      ++queued;
    EXPECT_EQ(queued, 55);
    EXPECT_FALSE(connection.send_datagram_unless_full(datagram));
    // Once the transport sends them, there is room again.
    int echoed = 0;
    while (echoed < 55) {
      // Suspending here is what gives the thread back to the transport, so the queued datagrams
      // can leave.
      auto back = co_await connection.receive_datagram();
      if (!back)
        break;
      ++echoed;
    }
    EXPECT_GT(echoed, 0);
    EXPECT_TRUE(connection.send_datagram_unless_full(datagram));
  });
}

TEST_P(QuicConnection, PeerCloseCodeAndReasonReachTheClient) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  with_connection(server, [&](net::Connection connection) -> awaitable<void> {
    // The test server takes this datagram as an order: 42 becomes the close code and the rest,
    // spaces and dots included, the reason.
    const std::string command = "close 42 going away..";
    connection.send_datagram(
        std::span(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
    co_await connection.closed();
    auto reason = connection.close_reason();
    EXPECT_TRUE(reason);
    if (!reason)
      co_return;
    EXPECT_EQ(reason->kind, net::CloseKind::ApplicationClosed);
    EXPECT_EQ(reason->code, 42u);
    EXPECT_EQ(reason->reason, "going away..");
    // Every waiter wakes with an error once the connection has ended.
    EXPECT_FALSE(co_await connection.receive_datagram());
    EXPECT_FALSE(co_await connection.read_chunk());
    EXPECT_FALSE(connection.send_datagram_unless_full(std::vector<uint8_t>(10)));
  });
}

TEST_P(QuicConnection, ServerOfAnotherProtocolFailsWithNoApplicationProtocol) {
  // The client offers its usual protocol and the server a different one, so the handshake itself
  // has to fail and connect() must return the error.
  ServerProcess server(server_args({"--alpn", "tarvi/2"}));
  ASSERT_TRUE(server.started());
  run_for(10s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    auto connection = co_await endpoint->connect(server.address(), *config);
    EXPECT_FALSE(connection);
    if (connection)
      co_return;
    EXPECT_TRUE(connection.error().is_no_application_protocol()) << connection.error().text();
    EXPECT_EQ(connection.error().code, net::NO_APPLICATION_PROTOCOL);
  });
}

TEST_P(QuicConnection, FingerprintIsTheDigestOfTheServersCertificateFile) {
  // Process id and family keep parallel runs and the v4 and v6 variants apart; the removal below
  // clears what an earlier process with the same id left.
  const auto state = std::filesystem::temp_directory_path() /
                     ("quic-state-" + std::to_string(::getpid()) + "-" + GetParam().name);
  std::filesystem::remove_all(state);
  std::string first_fingerprint;
  {
    // The block ends this server's life before another one starts on the same folder.
    ServerProcess server(server_args({"--state", state.string()}));
    ASSERT_TRUE(server.started());
    first_fingerprint = server.fingerprint();
    std::ifstream file(state / "certificate.der", std::ios::binary);
    const std::vector<uint8_t> der{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(der.empty());
    std::array<uint8_t, 32> digest{};
    // Hashed straight from the file with GnuTLS, so the expected value doesn't come from the
    // function being checked.
    gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), digest.data());
    with_connection(server, [&](net::Connection connection) -> awaitable<void> {
      const auto fingerprint = net::fingerprint_of_certificate(connection.peer_certificate());
      EXPECT_EQ(fingerprint.bytes, digest);
      EXPECT_EQ(fingerprint.text(), server.fingerprint());
      co_return;
    });
  }
  // The state folder keeps the certificate, and so the fingerprint, across restarts.
  ServerProcess again(server_args({"--state", state.string()}));
  ASSERT_TRUE(again.started());
  EXPECT_EQ(again.fingerprint(), first_fingerprint);
  // Without a state folder the certificate is a new one, which shows that the match above came
  // from the folder.
  ServerProcess fresh(server_args());
  ASSERT_TRUE(fresh.started());
  EXPECT_NE(fresh.fingerprint(), first_fingerprint);
  std::filesystem::remove_all(state);
}

TEST_P(QuicConnection, ServerServesManyConnectionsAtOnce) {
  ServerProcess server(server_args());
  ASSERT_TRUE(server.started());
  constexpr int count = 24;
  int served = 0;
  int finished = 0;
  run_for(20s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto endpoint = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    // Each connection echoes its own bytes and datagram, never another's.
    auto one = [&](uint32_t id) -> awaitable<void> {
      // The destructor counts on each way out, early co_return included. Without it one failed
      // connection would keep the loop below waiting until the time limit.
      struct Count {
        int& n;
        ~Count() { ++n; }
      } count_finish{finished};
      auto connection = co_await endpoint->connect(server.address(), *config);
      if (!connection)
        co_return;
      const auto bytes = pattern(50'000, id);
      const auto datagram = pattern(600, id + 1000);
      (void)co_await connection->write_all(bytes);
      // Sent before the stream is read back, so its echo may arrive first and has to be kept until
      // receive_datagram() asks for it.
      connection->send_datagram(datagram);
      std::vector<uint8_t> back;
      while (back.size() < bytes.size()) {
        auto chunk = co_await connection->read_chunk();
        if (!chunk || !*chunk)
          co_return;
        back.insert(back.end(), (*chunk)->begin(), (*chunk)->end());
      }
      auto echoed = co_await connection->receive_datagram();
      if (back == bytes && echoed && *echoed == datagram)
        ++served;
      connection->close(net::CLOSE_CODE, "");
    };
    for (uint32_t id = 0; id < count; ++id)
      asio::co_spawn(ex, one(id), asio::detached);
    asio::steady_timer timer(ex);
    // The spawned coroutines use `one`, the counters and the endpoint by reference, so this frame
    // must stay alive until all have finished. The timer hands the thread back to them between
    // looks.
    while (finished < count) {
      timer.expires_after(10ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_await endpoint->wait_idle();
  });
  EXPECT_EQ(served, count);
}

// The suffix is the short name because GoogleTest takes just letters, digits and underscores
// there, which rules out the addresses.
INSTANTIATE_TEST_SUITE_P(Loopback, QuicConnection,
                         ::testing::Values(Family{"v6", "[::1]:0"}, Family{"v4", "127.0.0.1:0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
