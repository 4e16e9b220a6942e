#include "client/src/net/session.h"

#include "client/src/net/connection_voice_link.h"
#include "client/src/net/end_texts.h"
#include "common/src/wire/client_message_codec.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <random>

namespace tarvi_client::net {
namespace {

using namespace asio::experimental::awaitable_operators;

enum class Answer { Trust, LogOut };

// Waits for the user's answer to a first visit, or the connection's end. Every other command is
// lost. When both are there at once, which is looked at first is chosen at random.
asio::awaitable<tarvi::Result<Answer>> wait_for_answer(tarvi_common::net::Connection& connection,
                                                       app::CommandReceiver& commands) {
  std::minstd_rand random(std::random_device{}());
  for (;;) {
    bool closed_first = random() & 1;
    for (int look = 0; look < 2; ++look) {
      if ((look == 0) == closed_first) {
        if (connection.close_reason())
          co_return std::unexpected(connection_end_error(connection));
        continue;
      }
      for (;;) {
        auto polled = commands.try_receive();
        if (std::holds_alternative<app::CommandReceiver::Empty>(polled))
          break;
        if (std::holds_alternative<app::CommandReceiver::Closed>(polled))
          co_return Answer::LogOut;
        auto& command = std::get<app::Command>(polled);
        if (std::holds_alternative<app::Command::Trust>(command.value))
          co_return Answer::Trust;
        if (std::holds_alternative<app::Command::LogOut>(command.value))
          co_return Answer::LogOut;
      }
    }
    co_await (connection.closed() || commands.async_wait(asio::use_awaitable));
  }
}

} // namespace

tarvi::Error connection_end_error(const tarvi_common::net::Connection& connection) {
  return connection_end_text(connection.close_reason());
}

asio::awaitable<tarvi::Result<>> run_session(tarvi_common::net::Connection connection,
                                             app::ConnectRequest request,
                                             tarvi_common::net::Fingerprint fingerprint,
                                             app::CommandReceiver& commands,
                                             app::EventSender& events) {
  // The password leaves only for a server whose fingerprint is the one kept, or one the user
  // has just accepted.
  if (request.known) {
    if (*request.known != fingerprint)
      co_return std::unexpected(posing_error(request.address, fingerprint));
  } else {
    if (!events.send(app::Event::FirstVisit{fingerprint}))
      co_return std::unexpected(tarvi::Error("the window is gone"));
    auto answer = co_await wait_for_answer(connection, commands);
    if (!answer)
      co_return std::unexpected(std::move(answer).error());
    if (*answer == Answer::LogOut)
      co_return tarvi::Result<>{};
  }

  auto [outbox_sender, outbox_receiver] = app::make_queue<tarvi_common::wire::ClientMessage>();
  app::Audio audio = request.audio;
  Screens screens{std::nullopt, std::nullopt, connection, events, outbox_sender, 0};
  Session session{
      std::move(request),
      fingerprint,
      connection,
      commands,
      events,
      tarvi_common::wire::MessageReader(tarvi_common::wire::MESSAGE_LIMIT),
      false,
      std::nullopt,
      false,
      voice::Voice(std::make_shared<ConnectionVoiceLink>(connection), events, std::move(audio)),
      std::move(outbox_sender),
      std::move(outbox_receiver),
      std::move(screens)};

  // The hello goes first, ahead of anything the outbox holds; it never passes through it.
  auto hello = tarvi_common::wire::encode_client_message(session.request.hello);
  if (!co_await connection.write_all(*hello))
    co_return std::unexpected(connection_end_error(connection));
  co_return co_await run_session_loop(session);
}

} // namespace tarvi_client::net
