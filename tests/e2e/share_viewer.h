#pragma once
// A viewer for the share tests and benches, written on the project's reception and libavcodec:
// it logs in over QUIC and asks to watch a sharer; a thread of its own, as a watching client's,
// collects the shards of its layer into pictures (rebuilding lost shards from recovery shards),
// asks the sharer again for what stays missing, sends the viewer reports, decodes each picture
// that can be decoded and reads the counter painted in it (tests/support/counter_pattern.h).
#include "client/src/net/connect.h"
#include "common/src/datagram/datagram_kind.h"
#include "common/src/datagram/datagram_link.h"
#include "common/src/datagram/shard_header.h"
#include "common/src/net/endpoint.h"
#include "common/src/net/tls_config.h"
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/message_reader.h"
#include "screen/src/watch/reception/reception.h"
#include "tests/e2e/shard_verdict.h"
#include "tests/support/counter_pattern.h"
#include "tests/support/hevc_decoding.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tarvi_test {

// What libavcodec logs as errors on this thread, for telling a broken stream from a soft one.
inline std::string& decoder_log() {
  thread_local std::string said;
  return said;
}
inline void keep_decoder_errors() {
  av_log_set_callback([](void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR)
      return;
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    decoder_log() += line;
  });
}

class ShareViewer {
public:
  using Clock = std::chrono::steady_clock;

  struct Decoded {
    LumaPicture picture;             // empty unless pictures are kept
    int width = 0, height = 0;       // of the decoded picture
    std::optional<uint32_t> counter; // as read from the picture
    uint32_t number = 0;             // the share's picture number
    uint8_t layer = 0;
    bool key = false;
    uint8_t distance = 0;               // back to the picture it is predicted from
    size_t bytes = 0;                   // coded size
    bool repaired = false;              // rebuilt with recovery shards
    bool after_resend = false;          // a shard of it came again on request
    std::string decoder_said;           // what libavcodec complained of while decoding it
    Clock::time_point rebuilt, decoded; // complete from its shards; out of the decoder

    // Unless pictures are kept: empty. The bytes decoded and every shard datagram of it that
    // arrived, for shard_verdict.
    std::vector<uint8_t> coded;
    std::vector<std::vector<uint8_t>> shards;
  };

  // `keep`: keep every decoded picture's luma (for a test; a bench keeps only the figures).
  ShareViewer(std::string address, std::string name, bool keep = true)
      : address_(std::move(address)), name_(std::move(name)), keep_(keep) {
    keep_decoder_errors();
    asio::co_spawn(io_, run(), asio::detached);
    io_thread_ = std::thread([this] { io_.run(); });
    watch_thread_ = std::thread([this] { watch_loop(); });
  }
  ~ShareViewer() {
    stop_ = true;
    arrived_.notify_all();
    watch_thread_.join();
    io_.stop();
    io_thread_.join();
  }

  // Sends Watch once logged in.
  void watch(uint16_t sharer, tarvi_common::wire::Quality quality) {
    std::lock_guard lock(mutex);
    watch_ = {sharer, quality};
  }
  bool logged_in() const { return peer.load() != 0; }
  // Makes this viewer's last hop lose a few bursts, more than recovery shards can make up, so
  // that those pictures are rebuilt only through resends.
  void lose_bursts() { bursts_ = true; }

  std::mutex mutex; // guards what follows
  std::vector<Decoded> decoded;
  std::vector<tarvi_common::wire::ServerMessage> messages;
  uint64_t shards = 0, resent_shards = 0, resend_requests = 0;
  std::atomic<uint16_t> peer{0};

private:
  // Sends on the connection, counting the resend requests.
  class Link : public tarvi_common::datagram::DatagramLink {
  public:
    Link(tarvi_common::net::Connection connection, ShareViewer& viewer)
        : connection_(std::move(connection)), viewer_(viewer) {}
    void send(std::span<const uint8_t> datagram) override {
      if (!datagram.empty() &&
          datagram[0] == uint8_t(tarvi_common::datagram::DatagramKind::ResendRequest)) {
        std::lock_guard lock(viewer_.mutex);
        ++viewer_.resend_requests;
      }
      connection_.send_datagram(datagram);
    }
    std::chrono::microseconds rtt() const override { return connection_.rtt(); }

  private:
    tarvi_common::net::Connection connection_;
    ShareViewer& viewer_;
  };

  struct Arrival {
    std::vector<uint8_t> datagram;
    Clock::time_point at;
  };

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
    asio::co_spawn(co_await asio::this_coro::executor, send_watch(), asio::detached);
    for (;;) {
      auto datagram = co_await connection_->receive_datagram();
      if (!datagram || stop_)
        co_return;
      {
        std::lock_guard lock(arrivals_mutex_);
        arrivals_.push_back({std::move(*datagram), Clock::now()});
      }
      arrived_.notify_one();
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

  // Sends Watch once it is asked for and the log-in is through; then the watch thread starts
  // its reception.
  asio::awaitable<void> send_watch() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      timer.expires_after(std::chrono::milliseconds(20));
      co_await timer.async_wait(asio::use_awaitable);
      std::optional<std::pair<uint16_t, tarvi_common::wire::Quality>> wish;
      {
        std::lock_guard lock(mutex);
        wish = watch_;
      }
      if (!wish || !peer)
        continue;
      auto frame = tarvi_common::wire::encode_client_message(
          tarvi_common::wire::ClientMessage::Watch{wish->first, wish->second, false});
      co_await connection_->write_all(*frame);
      {
        std::lock_guard lock(arrivals_mutex_);
        watching_ = wish->first;
        link_ = std::make_shared<Link>(*connection_, *this);
      }
      arrived_.notify_one();
      co_return;
    }
  }

  // The watching side's loop: shards in, pictures out, resend requests and reports back.
  void watch_loop() {
    std::optional<tarvi_screen::watch::reception::Reception> reception;
    std::shared_ptr<Link> link;
    while (!stop_ && !reception) {
      std::unique_lock lock(arrivals_mutex_);
      arrived_.wait_for(lock, std::chrono::milliseconds(20));
      if (watching_) {
        reception.emplace(Clock::now(), peer.load(), *watching_);
        link = link_;
      }
    }
    if (!reception)
      return;
    Arrival current;
    const auto poll = [&](std::chrono::microseconds wait) {
      tarvi_common::video::WatchPoll item;
      std::unique_lock lock(arrivals_mutex_);
      if (arrivals_.empty() && wait.count() > 0)
        arrived_.wait_for(lock, wait);
      while (!arrivals_.empty()) {
        current = std::move(arrivals_.front());
        arrivals_.pop_front();
        const auto& d = current.datagram;
        using tarvi_common::datagram::DatagramKind;
        const auto kind = d.empty() ? DatagramKind::Voice : DatagramKind(d[0]);
        if (d.size() < 3 || (kind != DatagramKind::Shard && kind != DatagramKind::ShareTiming))
          continue; // nothing else concerns a viewer without sound
        if (auto h = tarvi_common::datagram::read_shard_header(d)) {
          if (lost_on_the_way(*h, *reception))
            continue;
          std::lock_guard counts(mutex);
          ++shards;
          distances_[{h->layer, h->picture}] = h->distance;
          if (keep_)
            shards_[{h->layer, h->picture}].push_back(d);
          if (h->flags & tarvi_common::datagram::SHARD_RESENT) {
            ++resent_shards;
            resent_.insert({h->layer, h->picture});
          }
        }
        item.kind = tarvi_common::video::WatchPoll::Kind::Datagram;
        item.datagram_kind = kind;
        item.arrival = current.at;
        item.payload = std::span(d).subspan(3);
        return item;
      }
      return item;
    };
    while (!stop_) {
      const auto now_us = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() -
                                                                     reception->collector.started)
            .count();
      };
      const auto wait = std::min<std::chrono::microseconds>(
          tarvi_screen::watch::reception::longest_sleep(*reception, now_us()),
          std::chrono::milliseconds(20));
      tarvi_common::video::picture_from_shards(reception->collector,
                                               std::max(wait, std::chrono::microseconds(1)), poll);
      while (auto picture = reception->queue().next_decodable()) {
        Decoded d;
        d.rebuilt = Clock::now();
        d.bytes = picture->bytes.size();
        decoder_log().clear();
        auto out = decoder_.decode(picture->bytes);
        d.decoder_said = decoder_log();
        if (!out)
          continue;
        d.decoded = Clock::now();
        d.width = out->width, d.height = out->height;
        d.counter = counter::read(out->y, out->width, out->height);
        d.number = picture->number;
        d.layer = reception->layer();
        d.key = picture->key;
        d.repaired = picture->repaired;
        if (auto found = distances_.find({reception->layer(), picture->number});
            found != distances_.end()) {
          d.distance = found->second;
          distances_.erase(distances_.lower_bound({reception->layer(), 0}), std::next(found));
        }
        if (auto found = shards_.find({reception->layer(), picture->number});
            found != shards_.end()) {
          d.shards = std::move(found->second);
          d.coded = std::move(picture->bytes);
          shards_.erase(shards_.lower_bound({reception->layer(), 0}), std::next(found));
        }
        d.after_resend = resent_.contains({reception->layer(), picture->number});
        if (keep_)
          d.picture = std::move(*out);
        std::lock_guard lock(mutex);
        decoded.push_back(std::move(d));
      }
      tarvi_screen::watch::reception::request_resends(*reception, *link, now_us());
      tarvi_screen::watch::reception::maybe_report(*reception, *link, now_us());
    }
  }

  // With bursts asked for: three times, BURST_EVERY pictures apart, once pictures decode, its own
  // last hop loses two originals and every recovery shard of a picture that is not a key
  // picture, more than recovery can make up, so only a resend rebuilds it. Resent copies pass.
  bool lost_on_the_way(const tarvi_common::datagram::ShardHeader& h,
                       const tarvi_screen::watch::reception::Reception& r) {
    if (!bursts_ || (h.flags & tarvi_common::datagram::SHARD_RESENT) || h.layer != r.layer())
      return false;
    if (!burst_picture_ && bursts_left_ > 0 && r.queue().last && h.index == 0 && h.distance != 0 &&
        h.picture >= next_burst_)
      burst_picture_ = h.picture;
    if (!burst_picture_)
      return false;
    if (h.picture != *burst_picture_) {
      if (h.picture > *burst_picture_) {
        next_burst_ = h.picture + BURST_EVERY;
        burst_picture_.reset();
        --bursts_left_;
      }
      return false;
    }
    return h.index == 1 || h.index == 2 || (h.originals != 0 && h.index >= h.originals);
  }

  static constexpr uint32_t BURST_EVERY = 20;
  int bursts_left_ = 3; // watch thread only; more would make the sharer serve a smaller rendition
  std::atomic<bool> bursts_{false};
  uint32_t next_burst_ = 0;               // watch thread only
  std::optional<uint32_t> burst_picture_; // watch thread only

  std::string address_, name_;
  const bool keep_;
  asio::io_context io_;
  std::optional<tarvi_common::net::Connection> connection_;
  std::optional<std::pair<uint16_t, tarvi_common::wire::Quality>> watch_;

  std::mutex arrivals_mutex_; // guards the arrivals, watching_ and link_
  std::condition_variable arrived_;
  std::deque<Arrival> arrivals_;
  std::optional<uint16_t> watching_;
  std::shared_ptr<Link> link_;

  std::set<std::pair<uint8_t, uint32_t>> resent_;             // watch thread only
  std::map<std::pair<uint8_t, uint32_t>, uint8_t> distances_; // watch thread only
  HevcTestDecoder decoder_;                                   // watch thread only

  // Watch thread only, when pictures are kept.
  std::map<std::pair<uint8_t, uint32_t>, std::vector<std::vector<uint8_t>>> shards_;
  std::atomic<bool> stop_{false};
  std::thread io_thread_, watch_thread_;
};

} // namespace tarvi_test
