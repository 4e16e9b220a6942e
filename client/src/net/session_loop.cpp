// The session loop: each turn takes one result from the first of five sources that has one,
// looked at from a start chosen at random, and handles it to its end before the next turn.
#include "client/src/net/datagram_dispatch.h"
#include "client/src/net/end_texts.h"
#include "client/src/net/session.h"
#include "client/src/net/session_share.h"
#include "client/src/net/session_watch.h"
#include "common/src/wire/client_message_codec.h"
#include "common/src/wire/overloaded.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <random>

namespace tarvi_client::net {
namespace {

using namespace asio::experimental::awaitable_operators;
using tarvi_common::wire::ClientMessage;
using tarvi_common::wire::ServerMessage;
using tarvi_common::wire::WireError;

enum Branch { SERVER_MESSAGE, COMMAND, OUTBOX, DATAGRAM, TALKER_TIMER, BRANCHES };

// How a turn ends the session; no value means the loop goes on.
using Ending = std::optional<tarvi::Result<>>;

Ending end_with(tarvi::Error error) {
  return tarvi::Result<>(std::unexpected(std::move(error)));
}
Ending end_well() {
  return tarvi::Result<>{};
}

// Voice may be sent while another member who hears is in the own member's room.
bool may_send(const voice::Voice& v) {
  if (!v.my_peer)
    return false;
  auto own = v.members.find(*v.my_peer);
  if (own == v.members.end())
    return false;
  for (const auto& [peer, member] : v.members)
    if (peer != *v.my_peer && member.room == own->second.room && !member.deafened)
      return true;
  return false;
}

asio::awaitable<Ending> handle_server_message(Session& s, ServerMessage message) {
  if (auto* refused = std::get_if<ServerMessage::Refused>(&message.value))
    co_return end_with(tarvi::Error(tarvi_common::wire::display_text(refused->refusal)));

  auto& v = s.voice;
  std::visit(tarvi_common::wire::Overloaded{
                 [&](const ServerMessage::Welcome& w) {
                   v.my_peer = w.my_peer;
                   s.screens.own_peer = w.my_peer;
                   v.members.clear();
                   for (const auto& member : w.members)
                     v.members.insert_or_assign(member.peer, member); // the later one wins
                 },
                 [&](const ServerMessage::MemberUpdate& u) {
                   auto old = v.members.find(u.member.peer);
                   bool moved = old == v.members.end() || old->second.room != u.member.room;
                   v.members.insert_or_assign(u.member.peer, u.member);
                   if (moved)
                     v.member_changed(u.member.peer);
                 },
                 [&](const ServerMessage::MemberLeft& l) {
                   v.members.erase(l.peer);
                   v.member_changed(l.peer);
                 },
                 [&](const ServerMessage::WatchRequest& r) { watch_requested(s.screens, r); },
                 [&](const ServerMessage::WatchEnded& e) { watch_ended(s.screens, e); },
                 [](const auto&) {},
             },
             message.value);
  if (v.sound)
    v.sound->shared->may_send.store(may_send(v), std::memory_order_relaxed);
  if (!s.events.send(app::Event::Server{std::move(message)}))
    co_return end_with(tarvi::Error("the window is gone"));
  co_return std::nullopt;
}

Ending handle_command(Session& s, app::Command command) {
  return std::visit(
      tarvi_common::wire::Overloaded{
          [&](app::Command::Send& send) -> Ending {
            auto set_state = [&](bool muted, bool deafened) {
              s.voice.muted = muted;
              s.voice.deafened = deafened;
              s.voice.command(voice::VoiceCommand{voice::VoiceCommand::State{muted, deafened}});
            };
            if (auto* join = std::get_if<ClientMessage::JoinVoice>(&send.message.value))
              set_state(join->muted, join->deafened);
            else if (auto* state = std::get_if<ClientMessage::VoiceState>(&send.message.value))
              set_state(state->muted, state->deafened);
            s.outbox_sender.send(std::move(send.message));
            return std::nullopt;
          },
          [&](app::Command::SetAudio& set) -> Ending {
            s.voice.command(voice::VoiceCommand{voice::VoiceCommand::Settings{set.audio}});
            s.voice.audio = std::move(set.audio);
            return std::nullopt;
          },
          [&](app::Command::LogOut&) -> Ending { return end_well(); },
          [&](app::Command::Share& c) -> Ending {
            if (auto shared = share(s.screens, c); !shared)
              return end_with(std::move(shared).error());
            return std::nullopt;
          },
          [&](app::Command::StopSharing&) -> Ending {
            stop_sharing(s.screens);
            return std::nullopt;
          },
          [&](app::Command::Watch& w) -> Ending {
            if (auto done = watch(s, w); !done)
              return end_with(std::move(done).error());
            return std::nullopt;
          },
          [&](app::Command::StopWatching&) -> Ending {
            stop_watching(s);
            return std::nullopt;
          },
          [&](app::Command::SetWatchVolume& v) -> Ending {
            set_watch_volume(s, v.volume);
            return std::nullopt;
          },
          [&](app::Command::StageChanged&) -> Ending {
            stage_changed(s);
            return std::nullopt;
          },
          // Connect, Trust and Quit mean nothing to a running session.
          [](auto&) -> Ending { return std::nullopt; },
      },
      command.value);
}

void dispatch(Session& s, const std::vector<uint8_t>& datagram) {
  DatagramTargets targets{s.voice, watch_target(s), share_target(s.screens)};
  dispatch_datagram(targets, datagram, std::chrono::steady_clock::now());
}

// Takes the result of one branch if it has one.
asio::awaitable<std::optional<Ending>> take(Session& s, int branch) {
  switch (branch) {
  case SERVER_MESSAGE: {
    auto outcome = s.reader.next_message();
    if (auto* message = std::get_if<ServerMessage>(&outcome))
      co_return co_await handle_server_message(s, std::move(*message));
    if (std::holds_alternative<tarvi_common::wire::StreamEnd>(outcome))
      co_return end_with(server_ended_error());
    if (auto* error = std::get_if<WireError>(&outcome))
      co_return end_with(no_sense_error(error->text()));
    if (s.read_error)
      co_return end_with(connection_end_error(s.connection)); // WireError::Read
    co_return std::nullopt;
  }
  case COMMAND: {
    auto polled = s.commands.try_receive();
    if (std::holds_alternative<app::CommandReceiver::Closed>(polled))
      co_return end_well();
    if (std::holds_alternative<app::CommandReceiver::Empty>(polled))
      co_return std::nullopt;
    co_return handle_command(s, std::get<app::Command>(std::move(polled)));
  }
  case OUTBOX: {
    auto polled = s.outbox.try_receive();
    if (!std::holds_alternative<ClientMessage>(polled))
      co_return std::nullopt;
    auto frame = tarvi_common::wire::encode_client_message(std::get<ClientMessage>(polled));
    // The write is awaited: nothing else is handled until the stream took the whole frame.
    if (!co_await s.connection.write_all(*frame))
      co_return end_with(connection_end_error(s.connection));
    co_return Ending{};
  }
  case DATAGRAM:
    if (s.datagrams.empty())
      co_return std::nullopt;
    dispatch(s, s.datagrams.front());
    s.datagrams.pop_front();
    co_return Ending{};
  case TALKER_TIMER: {
    auto deadline = talker_deadline(s.voice);
    auto now = std::chrono::steady_clock::now();
    if (!deadline || *deadline > now)
      co_return std::nullopt;
    expire_talkers(s.voice, now);
    co_return Ending{};
  }
  }
  co_return std::nullopt;
}

// Waits until some branch may have a result. The stream's bytes go into the reader and a
// datagram into the queue of received ones, so a wait abandoned when another source wins
// loses nothing.
bool cancelled(const asio::cancellation_state& state) {
  return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<void> read_stream(Session& s) {
  auto chunk = co_await s.connection.read_chunk();
  // A read given up because another source won is no failure of the stream.
  if (!chunk && cancelled(co_await asio::this_coro::cancellation_state))
    co_return;
  if (!chunk)
    s.read_error = chunk.error().text();
  else if (!*chunk) {
    s.reader.push_end();
    s.stream_ended = true;
  } else {
    s.reader.push(**chunk);
  }
}

asio::awaitable<void> receive_datagram(Session& s) {
  auto datagram = co_await s.connection.receive_datagram();
  if (!datagram && cancelled(co_await asio::this_coro::cancellation_state))
    co_return;
  if (!datagram) {
    s.datagrams_failed = true;
    co_return;
  }
  s.datagrams.push_back(std::move(*datagram));
  // A picture comes as a burst of shards: the rest of the burst is taken now, so that each of
  // them costs a turn of the loop and not a whole wait on every source.
  while (auto more = s.connection.take_datagram())
    s.datagrams.push_back(std::move(*more));
}

// The waits below end quietly when cancelled, as every source but the first to answer is on
// each turn: an exception for each would cost more than the rest of the turn.
asio::awaitable<void> until(std::optional<std::chrono::steady_clock::time_point> at) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           at.value_or(std::chrono::steady_clock::time_point::max()));
  std::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> never() {
  return until(std::nullopt);
}

template <typename Queue> asio::awaitable<void> queued(Queue& queue) {
  std::error_code ignored;
  co_await queue.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> wait_any(Session& s) {
  auto reading = s.stream_ended || s.read_error ? never() : read_stream(s);
  auto datagrams = s.datagrams_failed ? never() : receive_datagram(s);
  co_await (std::move(reading) || queued(s.commands) || queued(s.outbox) || std::move(datagrams) ||
            until(talker_deadline(s.voice)));
}

} // namespace

asio::awaitable<tarvi::Result<>> run_session_loop(Session& s) {
  std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> pick(0, BRANCHES - 1);
  for (;;) {
    int start = pick(random);
    bool handled = false;
    for (int i = 0; i < BRANCHES && !handled; ++i) {
      auto taken = co_await take(s, (start + i) % BRANCHES);
      if (!taken)
        continue;
      if (*taken)
        co_return std::move(**taken);
      handled = true;
    }
    if (!handled)
      co_await wait_any(s);
  }
}

} // namespace tarvi_client::net
