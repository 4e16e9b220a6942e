#pragma once
// A viewer for the share tests, written on the project's reassembly and libavcodec: it logs
// in over QUIC, asks to watch a sharer, collects the shards of its layer into pictures
// (rebuilding lost shards from recovery shards), decodes each picture that can be decoded and
// reports its loss and key wishes back, as a watching client does in outline.
#include "client/src/net/connect.h"
#include "common/src/datagram/viewer_report.h"
#include "common/src/net/endpoint.h"
#include "common/src/net/tls_config.h"
#include "common/src/video/shard_collector.h"
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/message_reader.h"
#include "tests/support/hevc_decoding.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvi_test {

class ShareViewer {
public:
  struct Decoded {
    LumaPicture picture;
    uint32_t number = 0;
    bool key = false;
    std::chrono::steady_clock::time_point at;
  };

  ShareViewer(std::string address, std::string name) : address_(std::move(address)) {
    name_ = std::move(name);
    asio::co_spawn(io_, run(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ShareViewer() {
    stop_ = true;
    io_.stop();
    thread_.join();
  }

  // Sends Watch once logged in.
  void watch(uint16_t sharer, tarvi_common::wire::Quality quality) {
    std::lock_guard lock(mutex);
    watch_ = {sharer, quality};
  }
  bool logged_in() const { return peer.load() != 0; }

  std::mutex mutex; // guards what follows
  std::vector<Decoded> decoded;
  std::vector<tarvi_common::wire::ServerMessage> messages;
  uint64_t shards = 0;
  std::atomic<uint16_t> peer{0};

private:
  asio::awaitable<void> run() {
    auto config = tarvi_common::net::make_client_config();
    auto endpoint = std::make_shared<tarvi_common::net::Endpoint>(
        std::move(*tarvi_common::net::make_client_endpoint(co_await asio::this_coro::executor)));
    auto connected =
        co_await tarvi_client::net::connect_to_any(endpoint, std::move(*config), address_);
    if (!connected)
      co_return;
    connection_.emplace(connected->connection);
    auto hello = tarvi_common::wire::encode_client_message(
        tarvi_common::wire::ClientMessage::SignUp{name_, "correct horse", "letmein"});
    co_await connection_->write_all(*hello);
    asio::co_spawn(co_await asio::this_coro::executor, read_stream(), asio::detached);
    asio::co_spawn(co_await asio::this_coro::executor, report_loop(), asio::detached);
    for (;;) {
      auto datagram = co_await connection_->receive_datagram();
      if (!datagram || stop_)
        co_return;
      take(*datagram);
    }
  }

  asio::awaitable<void> read_stream() {
    tarvi_common::wire::MessageReader reader(tarvi_common::wire::MESSAGE_LIMIT);
    for (;;) {
      auto chunk = co_await connection_->read_chunk();
      if (!chunk || !*chunk)
        co_return;
      reader.push(**chunk);
      for (;;) {
        auto outcome = reader.next_message();
        auto* m = std::get_if<tarvi_common::wire::ServerMessage>(&outcome);
        if (!m)
          break;
        if (auto* w = std::get_if<tarvi_common::wire::ServerMessage::Welcome>(&m->value))
          peer = w->my_peer;
        std::lock_guard lock(mutex);
        messages.push_back(*m);
      }
    }
  }

  // Every 100 ms: sends Watch when asked, and a report with the loss seen and a key wish
  // while nothing can be decoded.
  asio::awaitable<void> report_loop() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    bool watching = false;
    uint64_t expected_before = 0, received_before = 0;
    for (;;) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
      std::optional<std::pair<uint16_t, tarvi_common::wire::Quality>> wish;
      {
        std::lock_guard lock(mutex);
        wish = watch_;
      }
      if (!wish || !peer)
        continue;
      if (!watching) {
        auto frame = tarvi_common::wire::encode_client_message(
            tarvi_common::wire::ClientMessage::Watch{wish->first, wish->second, false});
        co_await connection_->write_all(*frame);
        watching = true;
        continue;
      }
      tarvi_common::datagram::ViewerReport report;
      report.sharer = wish->first;
      report.layer = collector_.layer.value_or(0);
      const auto now = std::chrono::steady_clock::now();
      report.wants_key = !last_decoded_ || now - *last_decoded_ > std::chrono::milliseconds(300);
      const uint64_t expected = collector_.queue.expected - expected_before;
      const uint64_t received = collector_.queue.received - received_before;
      expected_before = collector_.queue.expected;
      received_before = collector_.queue.received;
      if (expected > 0)
        report.loss = float(expected - std::min(received, expected)) / float(expected);
      if (last_number_)
        report.newest = *last_number_;
      connection_->send_datagram(tarvi_common::datagram::write_viewer_report(peer, report));
    }
  }

  void take(const std::vector<uint8_t>& d) {
    if (d.size() < 3)
      return;
    const auto kind = static_cast<tarvi_common::datagram::DatagramKind>(d[0]);
    if (kind != tarvi_common::datagram::DatagramKind::Shard &&
        kind != tarvi_common::datagram::DatagramKind::ShareTiming)
      return;
    collector_.handle(kind, std::chrono::steady_clock::now(), std::span(d).subspan(3));
    while (auto picture = collector_.queue.next_decodable()) {
      auto out = decoder_.decode(picture->bytes);
      if (!out)
        continue;
      last_decoded_ = std::chrono::steady_clock::now();
      last_number_ = picture->number;
      std::lock_guard lock(mutex);
      decoded.push_back({std::move(*out), picture->number, picture->key, *last_decoded_});
    }
    std::lock_guard lock(mutex);
    ++shards;
  }

  std::string address_, name_;
  asio::io_context io_;
  std::optional<tarvi_common::net::Connection> connection_;
  std::optional<std::pair<uint16_t, tarvi_common::wire::Quality>> watch_;
  tarvi_common::video::ShardCollector collector_{std::chrono::steady_clock::now()};
  HevcTestDecoder decoder_;
  std::optional<std::chrono::steady_clock::time_point> last_decoded_;
  std::optional<uint32_t> last_number_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace tarvi_test
