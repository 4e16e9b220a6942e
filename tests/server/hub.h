#pragma once
// The test server's protocol logic, apart from any transport: it takes the client messages of
// every connection and answers with actions for the transport to carry out. Everything runs on
// the server's one thread.
#include "common/src/wire/messages.h"
#include "tests/server/account_store.h"
#include "tests/server/chat_history.h"
#include "tests/server/misbehaviour.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarvi_test_server {

using ConnectionId = uint64_t;

struct HubConfig {
  std::vector<tarvi_common::wire::Room> rooms;
  std::optional<std::string> sign_up_password; // none: no new accounts
  size_t capacity = 64;                        // logged-in connections at most
  Misbehaviour misbehaviour;
  // Records what the server received, one line each; never a password.
  std::function<void(const std::string&)> note;
};

// What the transport is asked to do, in order.
struct SendMessage {
  ConnectionId to;
  tarvi_common::wire::ServerMessage message;
};
struct SendBytes { // raw bytes on the stream, for misbehaving on purpose
  ConnectionId to;
  std::vector<uint8_t> bytes;
};
struct CloseConnection {
  ConnectionId to;
  uint64_t code;
  std::string reason;
};
using Action = std::variant<SendMessage, SendBytes, CloseConnection>;

class Hub {
public:
  using Clock = std::chrono::steady_clock;

  Hub(HubConfig config, AccountStore accounts);

  // One decoded message from the stream of a connection. now_ms stamps chat messages.
  std::vector<Action> on_message(ConnectionId from, const tarvi_common::wire::ClientMessage& m,
                                 Clock::time_point now, int64_t now_ms);
  // The connection is gone: others learn that its member left.
  std::vector<Action> on_closed(ConnectionId id);

  // The connections whose members share a voice room with that of id (not id itself), for
  // relaying voice datagrams.
  std::vector<ConnectionId> voice_room_peers(ConnectionId id) const;
  // The connection of a logged-in peer id, if any.
  std::optional<ConnectionId> connection_of(uint16_t peer) const;
  std::optional<uint16_t> peer_of(ConnectionId id) const;

  // Where a share datagram (kinds 1 to 5) from `from` goes: shards of a layer to the viewers
  // served that layer, timing to every served viewer, share sound to the watchers who asked
  // for sound, reports and resend requests to the sharer the viewer watches (share_relay.cpp).
  std::vector<ConnectionId> share_targets(ConnectionId from,
                                          std::span<const uint8_t> datagram) const;

  // Records a line about a connection through the configured note.
  void note(ConnectionId from, const std::string& what) const;

  // How many failed log-ins of one name within ATTEMPT_WINDOW lead to TooManyAttempts.
  static constexpr size_t ATTEMPT_LIMIT = 5;
  static constexpr std::chrono::minutes ATTEMPT_WINDOW{5};

private:
  struct Client {
    bool logged_in = false;
    tarvi_common::wire::Account account;
    uint16_t peer = 0;
    std::optional<tarvi_common::wire::Member> member; // present while in a voice room
    std::optional<uint16_t> watching;                 // the sharer it watches
    bool watch_sound = false;                         // its Watch asked for sound
    std::map<uint16_t, uint8_t> served;               // viewer to layer, by this sharer's Serve
  };

  std::vector<Action> hello(ConnectionId from, Client& client,
                            const tarvi_common::wire::ClientMessage& m, Clock::time_point now);
  std::vector<Action> welcome(ConnectionId from, Client& client,
                              tarvi_common::wire::Account account);
  std::vector<Action> request(ConnectionId from, Client& client,
                              const tarvi_common::wire::ClientMessage& m, int64_t now_ms);
  const tarvi_common::wire::Room* room(int64_t id) const;
  uint16_t next_peer();
  void to_everyone(std::vector<Action>& out, const tarvi_common::wire::ServerMessage& m) const;
  bool too_many_attempts(const std::string& name, Clock::time_point now);
  // The share of `sharer` is over: its viewers watch nothing any more.
  void end_watches_of(Client& sharer);
  void stop_watching(Client& viewer);

  HubConfig config_;
  AccountStore accounts_;
  ChatHistory history_;
  std::map<ConnectionId, Client> clients_;
  std::map<std::string, std::vector<Clock::time_point>> failures_; // by lower-case name
  uint16_t last_peer_ = 0;
};

} // namespace tarvi_test_server
