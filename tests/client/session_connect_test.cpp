// Connecting by each form of address, and the texts of connections that fail.
#include "tests/client/session_harness.h"

#include <asio/ip/udp.hpp>

namespace tarvi_client::net::testing {
namespace {

TEST(SessionConnect, EachFormOfAddressReachesTheServer) {
  TestServer server({"--sign-up-password", "letmein", "--listen", "[::]:0"});
  std::string port = std::to_string(server.port());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"localhost:" + port, "alice"}, {"[::1]:" + port, "bob"}, {"127.0.0.1:" + port, "carol"}};
  for (const auto& [address, name] : cases) {
    SCOPED_TRACE(address);
    TestClient client;
    client.connect(address, sign_up(name), server.fingerprint());
    auto welcome = client.next_server<ServerMessage::Welcome>();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->me.name, name);
  }
}

TEST(SessionConnect, ANameThatDoesNotResolve) {
  TestClient client;
  client.connect("no-such-host.invalid:5000", sign_up("alice"));
  auto text = client.ended();
  EXPECT_TRUE(text.starts_with("Can't find no-such-host.invalid:5000: ")) << text;
  EXPECT_TRUE(text.ends_with(".")) << text;
}

// A UDP socket that takes every packet and answers none.
struct SilentPeer {
  SilentPeer() : socket(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::string address() const {
    return "127.0.0.1:" + std::to_string(socket.local_endpoint().port());
  }
  asio::io_context io;
  asio::ip::udp::socket socket;
};

TEST(SessionConnect, NothingAnswersWithinFiveSeconds) {
  SilentPeer silent;
  TestClient client;
  auto started = std::chrono::steady_clock::now();
  client.connect(silent.address(), sign_up("alice"));
  EXPECT_EQ(client.ended(10s), "No answer from " + silent.address() + ". Is the server running?");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4900ms);
}

TEST(SessionConnect, APortWithNoServer) {
  std::string address;
  {
    SilentPeer closed; // a port that was free a moment ago
    address = closed.address();
  }
  TestClient client;
  client.connect(address, sign_up("alice"));
  // Nothing tells a UDP sender that the port is closed, so this too is a silence.
  EXPECT_EQ(client.ended(10s), "No answer from " + address + ". Is the server running?");
}

TEST(SessionConnect, LogOutWhileConnectingSaysNothing) {
  SilentPeer silent;
  TestClient client;
  client.connect(silent.address(), sign_up("alice"));
  std::this_thread::sleep_for(200ms);
  client.send(app::Command::Quit{}); // lost while connecting
  client.send(app::Command::LogOut{});
  EXPECT_FALSE(client.next(6s)); // not even "No answer" later
  TestServer server;
  EXPECT_TRUE(client.log_in(server, sign_up("alice")));
}

TEST(SessionConnect, AServerOfAnotherVersion) {
  TestServer server({"--alpn", "tarvi/2"});
  TestClient client;
  client.connect(server.address(), sign_up("alice"));
  EXPECT_EQ(client.ended(),
            "The server speaks another version of tarvi: it or this app needs an update.");
}

} // namespace
} // namespace tarvi_client::net::testing
