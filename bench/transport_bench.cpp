// Throughput of the QUIC transport over loopback: the stream, datagrams of voice and shard size,
// and the CPU time that 1,000 datagrams cost the client and server together (both endpoints run
// on this one thread, as the client's network thread runs its connection).
#include "common/src/net/endpoint.h"
#include "common/src/net/quic_constants.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>
#include <optional>

namespace net = tarvi_common::net;

namespace {

// A client connected to a server endpoint in the same process, on [::1].
struct Loopback {
  asio::io_context io{1};
  std::optional<net::Endpoint> server;
  std::optional<net::Endpoint> client;
  std::optional<net::Connection> sender;   // the client's side
  std::optional<net::Connection> receiver; // the server's side

  Loopback() {
    auto identity = net::make_self_signed_identity();
    auto server_config = net::make_server_config(*identity);
    server.emplace(std::move(*net::make_endpoint(
        io.get_executor(), {asio::ip::make_address("::1"), 0}, std::move(*server_config))));
    client.emplace(std::move(*net::make_client_endpoint(io.get_executor())));
    run([&]() -> asio::awaitable<void> {
      auto config = net::make_client_config();
      auto connected = co_await client->connect(server->local_endpoint(), *config);
      auto accepted = co_await server->accept();
      if (connected && accepted) {
        sender.emplace(*connected);
        receiver.emplace(*accepted);
      }
    });
  }

  ~Loopback() {
    if (sender)
      sender->close(net::CLOSE_CODE, "");
    sender.reset();
    receiver.reset();
    run([&]() -> asio::awaitable<void> { co_await client->wait_idle(); });
  }

  // Runs the coroutine on this thread until it returns.
  template <typename Body> void run(Body body) {
    bool done = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr) { done = true; });
    while (!done && io.run_one()) {
    }
  }
};

void BM_StreamThroughput(benchmark::State& state) {
  Loopback loop;
  if (!loop.sender) {
    state.SkipWithError("no connection");
    return;
  }
  const std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 0xa5);
  // The server reads the stream for as long as the benchmark runs.
  uint64_t received = 0;
  asio::co_spawn(
      loop.io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto chunk = co_await loop.receiver->read_chunk();
          if (!chunk || !*chunk)
            co_return;
          received += (*chunk)->size();
        }
      },
      asio::detached);
  uint64_t sent = 0;
  for (auto _ : state) {
    loop.run([&]() -> asio::awaitable<void> { (void)co_await loop.sender->write_all(block); });
    sent += block.size();
    // Count only what arrived, so that buffering does not flatter the figure.
    while (received < sent && loop.io.run_one()) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(received));
}
BENCHMARK(BM_StreamThroughput)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration sends 1,000 datagrams and waits until they arrived (or stopped arriving).
void BM_Datagrams(benchmark::State& state) {
  Loopback loop;
  if (!loop.sender) {
    state.SkipWithError("no connection");
    return;
  }
  const std::vector<uint8_t> datagram(static_cast<size_t>(state.range(0)), 0x3c);
  uint64_t received = 0;
  asio::co_spawn(
      loop.io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto got = co_await loop.receiver->receive_datagram();
          if (!got)
            co_return;
          ++received;
        }
      },
      asio::detached);
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i)
      loop.sender->send_datagram(datagram);
    sent += 1000;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (received < sent && std::chrono::steady_clock::now() < give_up)
      loop.io.run_one_for(std::chrono::milliseconds(10));
  }
  state.SetItemsProcessed(static_cast<int64_t>(received));
  state.SetBytesProcessed(static_cast<int64_t>(received * datagram.size()));
  state.counters["lost"] = static_cast<double>(sent - received);
}
BENCHMARK(BM_Datagrams)
    ->Arg(160)
    ->Arg(1160)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace
