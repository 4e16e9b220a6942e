// Client and server endpoints in one process: what each side learns of the other, closes,
// and which certificates the client takes.
#include "common/src/net/endpoint.h"
#include "common/src/net/fingerprint.h"
#include "common/src/net/quic_constants.h"
#include "tests/common/quic_fixture.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <thread>

namespace net = tarvi_common::net;
using namespace std::chrono_literals;
using asio::awaitable;

namespace {

// Made at the first call and shared by the tests of this program; the reference stays valid until
// the program ends, so spans into its certificate do too.
const net::ServerIdentity& identity() {
  static const net::ServerIdentity made = *net::make_self_signed_identity();
  return made;
}

// A server endpoint on [::1] and a client endpoint; the body gets both and the client config.
template <typename Body> void with_endpoints(net::ServerConfig server_config, Body body) {
  quic_test::run_for(10s, [&](asio::any_io_executor ex) -> awaitable<void> {
    // Port 0 lets the system choose, so callers must take the server's address from
    // local_endpoint(). Both endpoints run on the same executor, and each makes progress while the
    // body is suspended.
    auto server = net::make_endpoint(ex, {asio::ip::make_address("::1"), 0}, server_config);
    auto client = net::make_client_endpoint(ex);
    auto config = net::make_client_config();
    EXPECT_TRUE(server && client && config);
    // EXPECT doesn't stop the test, so this keeps the body from using an endpoint or a
    // configuration that wasn't made.
    if (server && client && config)
      co_await body(*server, *client, *config);
  });
}

// Connects the client to the server and accepts it there; a test failure and nothing otherwise.
struct ConnectedPair {
  // Dropping the last handle closes a connection, so a test must keep the pair as long as it uses
  // either side.
  net::Connection client;
  net::Connection server;
};
awaitable<std::optional<ConnectedPair>> connect_pair(net::Endpoint& server, net::Endpoint& client,
                                                     net::ClientConfig& config) {
  // The two waits can follow one another because the server completes the handshake by itself and
  // holds the new connection until accept() takes it.
  auto connected = co_await client.connect(server.local_endpoint(), config);
  auto accepted = co_await server.accept();
  if (!connected || !accepted) {
    ADD_FAILURE() << "no connection";
    co_return std::nullopt;
  }
  co_return ConnectedPair{*connected, *accepted};
}

TEST(QuicEndpoint, BothSidesSeeTheProtocolTheNameAndTheCertificate) {
  with_endpoints(*net::make_server_config(identity()),
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   auto pair = co_await connect_pair(server, client, config);
                   if (!pair)
                     co_return;
                   EXPECT_EQ(pair->client.application_protocol(), "tarvi/3");
                   EXPECT_EQ(pair->server.application_protocol(), "tarvi/3");
                   EXPECT_EQ(pair->server.server_name(), "tarvi");
                   const auto der = pair->client.peer_certificate();
                   EXPECT_TRUE(std::equal(der.begin(), der.end(),
                                          identity().certificate_der.begin(),
                                          identity().certificate_der.end()));
                   EXPECT_EQ(net::fingerprint_of_certificate(der),
                             net::fingerprint_of_certificate(identity().certificate_der));
                   // Above zero shows that a round trip was measured. The upper bound leaves
                   // loopback plenty of room, yet rules out an estimate still at the 333 ms that
                   // QUIC suggests as a starting value.
                   EXPECT_GT(pair->client.rtt().count(), 0);
                   EXPECT_LT(pair->client.rtt(), 100ms);
                 });
}

TEST(QuicEndpoint, ClientCloseCodeAndReasonReachTheServer) {
  with_endpoints(*net::make_server_config(identity()),
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   auto pair = co_await connect_pair(server, client, config);
                   if (!pair)
                     co_return;
                   pair->client.close(7, "see you");
                   // The close travels as a packet, so the server's reason may be read after this
                   // wait, not right after close().
                   co_await pair->server.closed();
                   auto reason = pair->server.close_reason();
                   EXPECT_EQ(reason->kind, net::CloseKind::ApplicationClosed);
                   EXPECT_EQ(reason->code, 7u);
                   EXPECT_EQ(reason->reason, "see you");
                   EXPECT_EQ(pair->client.close_reason()->kind, net::CloseKind::LocallyClosed);
                   // A closed connection may stay with its endpoint for a while, so the counts are
                   // read after both have gone idle.
                   co_await client.wait_idle();
                   co_await server.wait_idle();
                   EXPECT_EQ(client.connection_count(), 0u);
                   EXPECT_EQ(server.connection_count(), 0u);
                 });
}

TEST(QuicEndpoint, DroppingTheLastHandleClosesTheConnection) {
  with_endpoints(*net::make_server_config(identity()),
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   // Held in optionals so that each handle can be dropped at a chosen point rather
                   // than at the end of the scope.
                   std::optional<net::Connection> connected =
                       *co_await client.connect(server.local_endpoint(), config);
                   auto accepted = co_await server.accept();
                   std::optional<net::Connection> copy = connected;
                   connected.reset();
                   EXPECT_FALSE(copy->close_reason()) << "a copy still holds it";
                   // This was the last client handle. The server must now see an application close
                   // with the default code, as if close() had been called with it.
                   copy.reset();
                   co_await accepted->closed();
                   EXPECT_EQ(accepted->close_reason()->kind, net::CloseKind::ApplicationClosed);
                   EXPECT_EQ(accepted->close_reason()->code, net::CLOSE_CODE);
                   co_await client.wait_idle();
                   EXPECT_EQ(client.connection_count(), 0u);
                 });
}

TEST(QuicEndpoint, HandshakeSignedWithAnotherKeyThanTheCertificatesFails) {
  // The certificate of one identity with the key of another: AnyServer takes any certificate,
  // but the handshake signature must still match it.
  auto other = *net::make_self_signed_identity();
  auto tls = *net::TlsCredentials::make();
  // GnuTLS otherwise compares key and certificate when they are set and refuses a mismatch, so
  // this flag must come before gnutls_certificate_set_x509_key().
  gnutls_certificate_set_flags(tls->certificates(), GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
  gnutls_x509_crt_t crt;
  gnutls_x509_privkey_t key;
  gnutls_x509_crt_init(&crt);
  gnutls_x509_privkey_init(&key);
  // A datum is a bare pointer and a length that owns nothing. Its pointer isn't const, hence the
  // cast, but the import just reads the bytes.
  gnutls_datum_t der{const_cast<uint8_t*>(identity().certificate_der.data()),
                     static_cast<unsigned>(identity().certificate_der.size())};
  gnutls_datum_t pem{reinterpret_cast<uint8_t*>(other.key_pem.data()),
                     static_cast<unsigned>(other.key_pem.size())};
  ASSERT_EQ(gnutls_x509_crt_import(crt, &der, GNUTLS_X509_FMT_DER), 0);
  ASSERT_EQ(gnutls_x509_privkey_import(key, &pem, GNUTLS_X509_FMT_PEM), 0);
  ASSERT_EQ(gnutls_certificate_set_x509_key(tls->certificates(), &crt, 1, key), 0);
  // The credentials keep their own copies of the pair, so both can be released before the
  // handshake uses them.
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_privkey_deinit(key);

  // Built by hand around the mismatched credentials, with the usual protocol name, so that the
  // signature is the one thing that can fail.
  with_endpoints(net::ServerConfig{tls, std::string(net::ALPN)},
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   auto connected = co_await client.connect(server.local_endpoint(), config);
                   EXPECT_FALSE(connected);
                   if (connected)
                     co_return;
                   // TLS alert 51, decrypt_error: the CertificateVerify signature is wrong.
                   EXPECT_EQ(connected.error().kind, net::CloseKind::TransportError);
                   // QUIC reports a TLS alert as 0x100 plus its number, here 256 + 51 = 307.
                   EXPECT_EQ(connected.error().code, 0x100u + 51) << connected.error().text();
                 });
}

TEST(QuicEndpoint, AnIpv4EndpointReachesIpv4ServersOnly) {
  quic_test::run_for(10s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto server = net::make_endpoint(ex, {asio::ip::make_address("127.0.0.1"), 0},
                                     *net::make_server_config(identity()));
    auto client = net::make_endpoint(ex, {asio::ip::address_v4::any(), 0});
    auto config = net::make_client_config();
    auto v4 = co_await client->connect(server->local_endpoint(), *config);
    EXPECT_TRUE(v4) << v4.error().text();
    // An IPv4 socket can't send to an IPv6 address, so this has to return an error whether or not
    // anything listens on port 9.
    auto v6 = co_await client->connect({asio::ip::make_address("::1"), 9}, *config);
    EXPECT_FALSE(v6);
  });
}

TEST(QuicEndpoint, DatagramsFromAnotherThreadGoOutAndAHandleMayOutliveTheLoop) {
  // Declared outside the coroutine so that the handle outlives the endpoints and their loop.
  std::optional<net::Connection> kept;
  with_endpoints(*net::make_server_config(identity()),
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   auto pair = co_await connect_pair(server, client, config);
                   if (!pair)
                     co_return;
                   kept = pair->client;
                   constexpr int count = 200;
                   // The thread has its own copy of the handle. The jthread joins when the
                   // coroutine's scope ends, which blocks the network thread, so the producer must
                   // be able to finish without it.
                   std::jthread producer([link = pair->client] {
                     for (int i = 0; i < count; ++i) {
                       // Each datagram is filled with its number; 200 numbers fit a byte without
                       // wrapping, so the receiver can tell any two apart.
                       const std::vector<uint8_t> datagram(100, static_cast<uint8_t>(i));
                       // Retries while the buffer is full. Looking at close_reason() ends the
                       // retries once the connection is gone; otherwise the join would wait for
                       // ever.
                       while (!link.send_datagram_unless_full(datagram) && !link.close_reason())
                         std::this_thread::sleep_for(1ms);
                       std::this_thread::sleep_for(100us);
                     }
                   });
                   int received = 0;
                   for (; received < count; ++received) {
                     auto got = co_await pair->server.receive_datagram();
                     if (!got)
                       break;
                     EXPECT_EQ(got->front(), static_cast<uint8_t>(received)) << "out of order";
                   }
                   EXPECT_EQ(received, count);
                 });
  // The endpoint and its io_context are gone; the last handle goes on another thread.
  ASSERT_TRUE(kept);
  // The loop's end must leave a reason behind, and a later send has to return false rather than
  // reach for the loop that is gone.
  EXPECT_TRUE(kept->close_reason());
  EXPECT_FALSE(kept->send_datagram(std::vector<uint8_t>(10)));
  // The temporary jthread joins at the end of this statement, so the handle is destroyed before
  // the test returns. `mutable` is needed because reset() changes the captured optional.
  std::jthread([moved = std::move(kept)]() mutable { moved.reset(); });
}

TEST(QuicEndpoint, ServerAnswersAnUnknownVersionWithVersionNegotiation) {
  quic_test::run_for(5s, [&](asio::any_io_executor ex) -> awaitable<void> {
    auto server = net::make_endpoint(ex, {asio::ip::make_address("::1"), 0},
                                     *net::make_server_config(identity()));
    // A plain UDP socket, since the packet has to be written by hand with a version the client
    // endpoint wouldn't send.
    asio::ip::udp::socket probe(ex, {asio::ip::make_address("::1"), 0});
    // A long-header packet of version 0x1a2a3a4a, padded to the 1,200 bytes of an Initial.
    std::vector<uint8_t> packet(1200, 0);
    // In order: the first byte with the long-header bit, four bytes of version, then a length of 8
    // and the destination ID 1 to 8, and a length of 8 and the source ID of nines, 1 + 4 + 9 + 9 =
    // 23 bytes.
    const uint8_t head[] = {0xc0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 1, 2, 3, 4, 5, 6,
                            7,    8,    8,    9,    9,    9, 9, 9, 9, 9, 9};
    std::copy(std::begin(head), std::end(head), packet.begin());
    probe.send_to(asio::buffer(packet), server->local_endpoint());
    std::array<uint8_t, 1500> reply{};
    asio::ip::udp::endpoint from;
    const size_t n =
        co_await probe.async_receive_from(asio::buffer(reply), from, asio::use_awaitable);
    // The shortest reply that names one version: 23 bytes up to the end of the second ID, laid out
    // as above, and four for the version. That is also why the list is read from offset 23.
    EXPECT_GE(n, 27u);
    EXPECT_EQ(reply[0] & 0x80, 0x80);
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 1, reply.begin() + 5),
              std::vector<uint8_t>(4, 0))
        << "version 0 marks version negotiation";
    // The supported versions follow the two connection IDs (8 bytes each); ours is 1.
    const std::vector<uint8_t> v1{0, 0, 0, 1};
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 23, reply.begin() + 27), v1);
  });
}

TEST(QuicEndpoint, JunkPacketsLeaveOpenConnectionsAlone) {
  with_endpoints(*net::make_server_config(identity()),
                 [&](net::Endpoint& server, net::Endpoint& client,
                     net::ClientConfig& config) -> awaitable<void> {
                   auto pair = co_await connect_pair(server, client, config);
                   if (!pair)
                     co_return;
                   auto ex = co_await asio::this_coro::executor;
                   asio::ip::udp::socket junk(ex, {asio::ip::make_address("::1"), 0});
                   // Empty, short, long-header lookalikes of every size, and short headers with
                   // unknown and with the connection's own IDs but garbage after them.
                   std::vector<std::vector<uint8_t>> packets{{}, {0x00}, {0xc0, 0, 0, 0, 1}};
                   uint32_t x = 1;
                   // Each size gives three packets: random bytes, the same with the two top bits
                   // of the first byte set, and the same starting with 0x40, a short header.
                   // push_back() copies, so changing p[0] afterwards leaves the stored ones alone.
                   // With the three fixed packets that makes 3 + 7 * 3 = 24.
                   for (size_t size : {1u, 7u, 21u, 100u, 1200u, 1500u, 9000u}) {
                     std::vector<uint8_t> p(size);
                     for (auto& b : p) {
                       x = x * 1103515245u + 12345u;
                       b = static_cast<uint8_t>(x >> 16);
                     }
                     packets.push_back(p);
                     p[0] |= 0xc0;
                     packets.push_back(p);
                     p[0] = 0x40;
                     packets.push_back(p);
                   }
                   for (const auto& p : packets) {
                     // These sends don't suspend the coroutine, so the junk is on its way to both
                     // sockets before the real datagram is handed over, and the endpoints have to
                     // get past it.
                     junk.send_to(asio::buffer(p), server.local_endpoint());
                     junk.send_to(asio::buffer(p), client.local_endpoint());
                   }
                   const std::vector<uint8_t> datagram{4, 5, 6};
                   pair->client.send_datagram(datagram);
                   auto got = co_await pair->server.receive_datagram();
                   EXPECT_TRUE(got && *got == datagram);
                   EXPECT_FALSE(pair->client.close_reason());
                   EXPECT_FALSE(pair->server.close_reason());
                   // Still the one real connection: the long-header lookalikes must not have left
                   // another behind.
                   EXPECT_EQ(server.connection_count(), 1u);
                 });
}

} // namespace
