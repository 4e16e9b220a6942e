#pragma once
// What client and server agree on for the QUIC connection, and the limits of our transport.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace tarvi_common::net {

// The application protocol (ALPN), the only one offered or accepted.
inline constexpr std::string_view ALPN = "tarvi/3";
// The TLS server name sent to every server, whatever its address.
inline constexpr std::string_view SERVER_NAME = "tarvi";
inline constexpr uint16_t DEFAULT_PORT = 54288;

inline constexpr std::chrono::milliseconds IDLE_TIMEOUT{15'000};
inline constexpr std::chrono::milliseconds KEEP_ALIVE{5'000};

// Closing after a session: application code 0 and an empty reason.
inline constexpr uint64_t CLOSE_CODE = 0;
// CRYPTO_ERROR (0x100) plus TLS alert 120, no_application_protocol: the peer speaks another
// protocol.
inline constexpr uint64_t NO_APPLICATION_PROTOCOL = 0x178;

// Socket buffers of an endpoint.
inline constexpr int SOCKET_BUFFER = 4'194'304;

} // namespace tarvi_common::net
