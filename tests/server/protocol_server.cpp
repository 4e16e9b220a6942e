/*
 * Joins the transport to the hub. serve reads a connection's stream and hands the bytes to
 * protocol_, which returns actions that each name the connection they are for. carry_out queues
 * them on that connection's Link, and the link's own write_loop sends them, so a slow receiver
 * doesn't hold up the reader that caused the answer. The links are shared by the coroutines
 * without a lock, which relies on their running on one thread, as main does.
 */
#include "tests/server/protocol_server.h"

#include "tests/server/rooms_config.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <cstdio>

namespace tarvi_test_server {

tarvi::Result<std::unique_ptr<ProtocolServer>>
ProtocolServer::make(const ProtocolOptions& options,
                     const std::optional<std::filesystem::path>& state) {
  HubConfig config;
  if (options.rooms) {
    TRY(rooms, read_rooms(*options.rooms));
    config.rooms = std::move(rooms);
  } else {
    config.rooms = default_rooms();
  }
  config.sign_up_password = options.sign_up_password;
  config.capacity = options.capacity;
  config.misbehaviour = options.misbehaviour;
  if (options.notes)
    config.note = [](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
  std::optional<std::filesystem::path> accounts_file;
  if (state) {
    std::error_code error;
    std::filesystem::create_directories(*state, error);
    if (error)
      return tarvi::fail("can't make " + state->string() + ": " + error.message());
    accounts_file = *state / "accounts";
  }
  TRY(accounts, AccountStore::open(accounts_file));
  // The constructor is private, which std::make_unique couldn't call.
  return std::unique_ptr<ProtocolServer>(new ProtocolServer(
      std::move(config), std::move(accounts), options.drop_voice, options.drop_share));
}

ProtocolServer::ProtocolServer(HubConfig config, AccountStore accounts, double drop_voice,
                               double drop_share)
    : hub_(std::move(config), std::move(accounts)), voice_relay_(drop_voice),
      share_relay_(drop_share, 2), protocol_(hub_) {}

asio::awaitable<void> ProtocolServer::serve(tarvi_common::net::Connection connection) {
  auto executor = co_await asio::this_coro::executor;
  // Ids count up from 1 and aren't reused, so a late action for a closed connection can't reach a
  // newer one.
  ConnectionId id = ++last_id_;
  // Shared with the writer task, which may still be sending after serve has dropped its own
  // reference.
  auto link = std::make_shared<Link>(connection, executor);
  links_[id] = link;
  asio::co_spawn(executor, write_loop(link), asio::detached);
  asio::co_spawn(executor, datagram_loop(id, connection), asio::detached);

  for (;;) {
    auto chunk = co_await connection.read_chunk();
    if (!chunk)
      break;
    // A result that holds no chunk means the stream has ended while the connection may still be
    // open. The link stays in place until it closes, so answers can still go out.
    if (!*chunk) {
      carry_out(protocol_.on_stream_end(id));
      co_await connection.closed();
      break;
    }
    carry_out(protocol_.on_stream_bytes(id, **chunk));
  }
  // Once the link is erased, carry_out queues nothing more for this connection, not even what
  // on_closed returns. The notify wakes a waiting writer so that it sees done; without it the task
  // would sleep on.
  links_.erase(id);
  link->done = true;
  link->changed.notify();
  carry_out(protocol_.on_closed(id));
}

void ProtocolServer::carry_out(std::vector<TransportAction> actions) {
  for (auto& action : actions) {
    ConnectionId to = std::visit([](const auto& a) { return a.to; }, action);
    auto link = links_.find(to);
    if (link == links_.end())
      continue; // gone meanwhile
    link->second->queue.push_back(std::move(action));
    link->second->changed.notify();
  }
}

asio::awaitable<void> ProtocolServer::write_loop(std::shared_ptr<Link> link) {
  for (;;) {
    // Each action leaves the queue before the write suspends, and carry_out may add more
    // meanwhile; the loop picks those up before it waits. A failed write or a Close ends the task,
    // and whatever is queued behind it is dropped.
    while (!link->queue.empty()) {
      auto action = std::move(link->queue.front());
      link->queue.pop_front();
      if (auto* write = std::get_if<WriteStream>(&action)) {
        if (!co_await link->connection.write_all(*write->bytes))
          co_return;
      } else {
        auto& close = std::get<Close>(action);
        link->connection.close(close.code, close.reason);
        co_return;
      }
    }
    // Looked at only when the queue is empty, so answers queued before the end are still tried.
    if (link->done)
      co_return;
    co_await link->changed.wait();
  }
}

} // namespace tarvi_test_server
