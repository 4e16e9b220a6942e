#pragma once
// One logged-in connection to a server: trust on first use, the hello, then the loop that
// exchanges stream messages and datagrams with the server until the session ends.
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "client/src/net/screens.h"
#include "client/src/voice/voice.h"
#include "common/src/net/connection.h"
#include "common/src/net/fingerprint.h"
#include "common/src/wire/message_reader.h"
#include "common/src/wire/messages.h"
#include "platform/src/error.h"

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvi_client::net {

// The queue of client messages waiting to be written on the stream, in order. The session keeps
// one sending end, so it never closes while the session runs; the share status callback holds
// another.
using OutboxSender = app::Sender<tarvi_common::wire::ClientMessage>;
using OutboxReceiver = app::Receiver<tarvi_common::wire::ClientMessage>;

// The state of one running session. Members are released in the reverse of this order, which
// is the order a session's parts go: the outbox (its receiving end first), the voice (which
// stops a running "sound" thread), the reader, the request. The share and watch control
// (`Screens`) goes last in this list, so that it is released first.
struct Session {
  app::ConnectRequest request;
  tarvi_common::net::Fingerprint fingerprint;
  tarvi_common::net::Connection connection; // borrowed: the caller closes it
  app::CommandReceiver& commands;           // lent for the session
  app::EventSender& events;                 // lent for the session

  tarvi_common::wire::MessageReader reader;
  bool stream_ended = false;             // the reader was told of the stream's end
  std::optional<std::string> read_error; // the transport failed to read the stream
  bool datagrams_failed = false;         // the connection has gone: no more come

  voice::Voice voice;
  OutboxSender outbox_sender;
  OutboxReceiver outbox;
  Screens screens;
};

// Success: the user logged out or the command queue closed. An error carries the text the
// session ended with, for Event::Ended.
asio::awaitable<tarvi::Result<>> run_session(tarvi_common::net::Connection connection,
                                             app::ConnectRequest request,
                                             tarvi_common::net::Fingerprint fingerprint,
                                             app::CommandReceiver& commands,
                                             app::EventSender& events);

// The loop of a session whose hello has been written.
asio::awaitable<tarvi::Result<>> run_session_loop(Session& session);

// The end text of a connection the transport has closed (or not).
tarvi::Error connection_end_error(const tarvi_common::net::Connection& connection);

} // namespace tarvi_client::net
