#pragma once
// Connecting to a server: one endpoint and one client configuration per Command::Connect, an
// attempt per resolved address, the first handshake that succeeds wins.
#include "client/src/core/command.h"
#include "client/src/core/event.h"
#include "common/src/net/connection.h"
#include "common/src/net/endpoint.h"
#include "common/src/net/fingerprint.h"
#include "common/src/net/tls_config.h"
#include "platform/src/error.h"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarvi_client::net {

// Attempt i starts i × this after the first.
inline constexpr std::chrono::milliseconds ATTEMPT_SPACING{250};
// One attempt's time for connection, handshake and certificate, from the end of its delay.
inline constexpr std::chrono::seconds ATTEMPT_LIMIT{5};
// How long the endpoint may still run after a session, so that the close goes out.
inline constexpr std::chrono::milliseconds CLOSING_WAIT{500};

struct Connected {
  tarvi_common::net::Connection connection;
  tarvi_common::net::Fingerprint fingerprint;
};

// Connects, runs the session and closes. An error carries the text for Event::Ended; success
// (the user logged out, or the queue closed) shows nothing.
asio::awaitable<tarvi::Result<>> connect_and_run_session(app::ConnectRequest request,
                                                         app::CommandReceiver& commands,
                                                         app::EventSender& events);

// Completes on Command::LogOut or a closed queue; every other command is dropped meanwhile.
asio::awaitable<void> wait_for_log_out(app::CommandReceiver& commands);

// Resolves address and races the attempts; releasing (cancelling) it cancels them all.
asio::awaitable<tarvi::Result<Connected>>
connect_to_any(std::shared_ptr<tarvi_common::net::Endpoint> endpoint,
               tarvi_common::net::ClientConfig config, std::string address);

// The race of connect_to_any over addresses already resolved; address is the text for the
// failure texts.
asio::awaitable<tarvi::Result<Connected>>
connect_to_first(std::shared_ptr<tarvi_common::net::Endpoint> endpoint,
                 tarvi_common::net::ClientConfig config, std::string address,
                 std::vector<asio::ip::udp::endpoint> addresses);

} // namespace tarvi_client::net
