// Server addresses as the user types them, and the texts a connection ends with.
#include "client/src/net/end_texts.h"
#include "client/src/net/server_address.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace tarvi_client::net {
namespace {

using asio::ip::udp;

// Takes literal addresses only; make_address throws on anything else and never looks up a name.
udp::endpoint at(const char* address, uint16_t port) {
  return udp::endpoint(asio::ip::make_address(address), port);
}

TEST(ServerAddress, PlansEachFormOfAddress) {
  struct Case {
    const char* text;
    AddressPlan plan;
  };
  // Without a port, 54288 is used. An IPv6 address needs brackets to carry a port: "fe80::1:2" is
  // read as a whole address, not as "fe80::1" with port 2. Literal addresses become endpoints at
  // once, while names are left to be resolved. Port 0 is accepted, but a service name, a number
  // above 65535 and an empty port all give the same error.
  const std::vector<Case> cases = {
      {"::1", at("::1", 54288)},
      {"[::1]", at("::1", 54288)},
      {"[::1]:5000", at("::1", 5000)},
      {"127.0.0.1", at("127.0.0.1", 54288)},
      {"127.0.0.1:5000", at("127.0.0.1", 5000)},
      {"fe80::1:2", at("fe80::1:2", 54288)},
      {"chat.example.org", NameToResolve{"chat.example.org", 54288}},
      {"chat.example.org:5000", NameToResolve{"chat.example.org", 5000}},
      {"localhost:0", NameToResolve{"localhost", 0}},
      {"chat.example.org:http", std::string("invalid port value")},
      {"chat.example.org:70000", std::string("invalid port value")},
      {"chat.example.org:", std::string("invalid port value")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_server_address(c.text), c.plan) << c.text;
}

// Runs one resolution to its end on a fresh runtime.
std::expected<std::vector<udp::endpoint>, std::string> resolve(std::string text) {
  asio::io_context runtime;
  std::optional<std::expected<std::vector<udp::endpoint>, std::string>> out;
  asio::co_spawn(
      runtime, [&]() -> asio::awaitable<void> { out = co_await resolve_server_address(text); },
      asio::detached);
  // Returns when the coroutine has finished and no work is left, so out has been filled before it
  // is read below.
  runtime.run();
  return *out;
}

TEST(ServerAddress, ResolvesNamesWithTheirPort) {
  auto local = resolve("localhost:5000");
  ASSERT_TRUE(local) << local.error();
  ASSERT_FALSE(local->empty());
  for (const auto& endpoint : *local) {
    EXPECT_TRUE(endpoint.address().is_loopback());
    EXPECT_EQ(endpoint.port(), 5000);
  }
  EXPECT_EQ(resolve("localhost")->front().port(), 54288);
  EXPECT_EQ(*resolve("[::1]:7"), std::vector<udp::endpoint>{at("::1", 7)});

  // The .invalid domain is reserved and never exists. The reason for the failure comes from the
  // system's resolver and varies, so the test asks only that it isn't empty and builds the
  // expected sentence from it.
  auto missing = resolve("no-such-host.invalid");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(name_not_found_error("no-such-host.invalid", missing.error()).text(),
            "Can't find no-such-host.invalid: " + missing.error() + ".");
}

TEST(ServerAddress, AbandonedResolutionReturnsAtOnce) {
  // An || of awaitables cancels the loser; the resolution must give way without waiting for
  // the resolver's answer.
  using namespace asio::experimental::awaitable_operators;
  asio::io_context runtime;
  bool timer_won = false;
  asio::co_spawn(
      runtime,
      [&]() -> asio::awaitable<void> {
        // A zero timer is due at once, so it should win against a name lookup that has to ask the
        // resolver.
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(0));
        auto winner = co_await (resolve_server_address("no-such-host.invalid") ||
                                timer.async_wait(asio::use_awaitable));
        // Index 1 is the right-hand side of the ||, the timer.
        timer_won = winner.index() == 1;
      },
      asio::detached);
  // run() returns only after the cancelled resolution has ended as well, because the || waits for
  // both sides.
  runtime.run();
  EXPECT_TRUE(timer_won);
}

TEST(EndTexts, ConnectionEndTexts) {
  using tarvi_common::net::CloseKind;
  using tarvi_common::net::CloseReason;
  struct Case {
    std::optional<CloseReason> reason;
    const char* text;
  };
  // For a close by the application the code is ignored and only the reason text counts. Its
  // trailing dots are removed before one full stop is added: "back soon..." ends as "back soon."
  // and "..." leaves nothing, which gives the plain sentence. A reset and a timeout share one
  // text. The other kinds add a description of the cause, and invalid bytes from the peer appear
  // as U+FFFD.
  const std::vector<Case> cases = {
      {std::nullopt, "The server ended the connection."},
      {CloseReason{CloseKind::ApplicationClosed, 0, ""}, "The server ended the connection."},
      {CloseReason{CloseKind::ApplicationClosed, 7, "maintenance"},
       "The server ended the connection: maintenance."},
      {CloseReason{CloseKind::ApplicationClosed, 0, "back soon..."},
       "The server ended the connection: back soon."},
      {CloseReason{CloseKind::ApplicationClosed, 0, "..."}, "The server ended the connection."},
      {CloseReason{CloseKind::ApplicationClosed, 0, "caf\xC3\xA9 \xFF."},
       "The server ended the connection: caf\xC3\xA9 \xEF\xBF\xBD."},
      {CloseReason{CloseKind::Reset, 0, ""}, "The connection to the server was lost."},
      {CloseReason{CloseKind::TimedOut, 0, ""}, "The connection to the server was lost."},
      {CloseReason{CloseKind::VersionMismatch, 0, ""},
       "The connection to the server broke: the peer speaks no QUIC version of ours."},
      {CloseReason{CloseKind::ConnectionClosed, 0x0a, "bad \xFF"},
       "The connection to the server broke: closed by the peer: error 0xa "
       "(protocol_violation): bad \xEF\xBF\xBD."},
      {CloseReason{CloseKind::LocallyClosed, 0, ""}, "The connection to the server broke: closed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(connection_end_text(c.reason).text(), c.text);
}

TEST(EndTexts, LossyUtf8) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD in UTF-8, the replacement for bytes that can't be decoded.
  const std::string R = "\xEF\xBF\xBD";
  // A valid beginning that breaks off is replaced as one unit: E2 82 gives a single mark. Bytes
  // that can't begin or continue a sequence get one mark each, so C0 AF gives two. ED A0 80 gives
  // three, because A0 may not follow ED. The z after a broken sequence must survive.
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"\xE2\x82\xAC", "\xE2\x82\xAC"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"a\x80z", "a" + R + "z"},
           {"\xE2\x82z", R + "z"},      // truncated sequence
           {"\xC0\xAF", R + R},         // overlong
           {"\xED\xA0\x80", R + R + R}, // a surrogate
           {"\xE2\x82", R},             // cut at the end
       })
    EXPECT_EQ(lossy_utf8(c.in), c.out);
}

TEST(EndTexts, FailureTexts) {
  tarvi_common::net::Fingerprint f;
  // Bytes 0 to 31 are all different, so a swapped or lost byte shows in the text. Each pair forms
  // a group of four hex digits: 00 and 01 become "0001", and 32 bytes make 16 groups.
  for (size_t i = 0; i < f.bytes.size(); ++i)
    f.bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(posing_error("chat.example.org", f).text(),
            "The server at chat.example.org isn't the one you know: someone may be posing as it. "
            "Your password wasn't sent. If its owner says it was set up anew, remove it from "
            "tarvi's settings file. It now has the fingerprint "
            "0001-0203-0405-0607-0809-0a0b-0c0d-0e0f-1011-1213-1415-1617-1819-1a1b-1c1d-1e1f.");
  EXPECT_EQ(no_answer_error("h").text(), "No answer from h. Is the server running?");
  EXPECT_EQ(cannot_connect_error("h", "refused").text(), "Can't connect to h: refused.");
  // This case has no cause to report, unlike a failed lookup, so the sentence ends after the
  // server's name.
  EXPECT_EQ(no_addresses_error("h").text(), "Can't find h.");
  EXPECT_EQ(network_unusable_error("no sockets").text(), "Can't use the network: no sockets.");
  EXPECT_EQ(no_sense_error("a message makes no sense").text(),
            "The server makes no sense: a message makes no sense.");
}

} // namespace
} // namespace tarvi_client::net
