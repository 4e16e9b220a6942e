/*
 * Turns a recorded close into readable text. CloseReason::text picks the wording by kind; for the
 * two transport kinds transport_code_text names the code, and with_reason adds the phrase if there
 * is one. The other kinds, apart from an application close, ignore both code and reason.
 */
#include "common/src/net/close_reason.h"

#include "common/src/net/quic_constants.h"

#include <fmt/format.h>
#include <gnutls/gnutls.h>

namespace tarvi_common::net {

namespace {

// Names of the QUIC transport error codes (RFC 9000, section 20.1).
std::string transport_code_text(uint64_t code) {
  // Indexed by the code itself, so the order is fixed: 0xa gives "error 0xa (protocol_violation)".
  static constexpr const char* names[] = {
      "no_error",
      "internal_error",
      "connection_refused",
      "flow_control_error",
      "stream_limit_error",
      "stream_state_error",
      "final_size_error",
      "frame_encoding_error",
      "transport_parameter_error",
      "connection_id_limit_error",
      "protocol_violation",
      "invalid_token",
      "application_error",
      "crypto_buffer_exceeded",
      "key_update_error",
      "aead_limit_reached",
      "no_viable_path",
  };
  if (code < std::size(names))
    return fmt::format("error {:#x} ({})", code, names[code]);
  // Comes before the range check because 0x178 lies inside the TLS alert range and would otherwise
  // be described as alert 120.
  if (code == NO_APPLICATION_PROTOCOL)
    return fmt::format("error {:#x} (no_application_protocol)", code);
  // QUIC carries a TLS alert as 0x100 plus its number, so 0x128 is alert 40.
  if (code >= 0x100 && code <= 0x1ff) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(code - 0x100));
    // GnuTLS returns null for an alert it does not know; the number then stands alone.
    if (name)
      return fmt::format("error {:#x} (TLS alert {}: {})", code, code - 0x100, name);
    return fmt::format("error {:#x} (TLS alert {})", code, code - 0x100);
  }
  return fmt::format("error {:#x}", code);
}

std::string with_reason(std::string text, const std::string& reason) {
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

} // namespace

std::string CloseReason::text() const {
  switch (kind) {
  case CloseKind::VersionMismatch:
    return "the peer speaks no QUIC version of ours";
  case CloseKind::TransportError:
    return with_reason(transport_code_text(code), reason);
  case CloseKind::ConnectionClosed:
    return with_reason("closed by the peer: " + transport_code_text(code), reason);
  case CloseKind::ApplicationClosed:
    // This code is the application's own number, so it is not looked up among the transport codes.
    return with_reason(fmt::format("closed by the peer's application with code {}", code), reason);
  case CloseKind::Reset:
    return "reset by the peer";
  case CloseKind::TimedOut:
    return "timed out";
  case CloseKind::LocallyClosed:
    return "closed";
  case CloseKind::CidsExhausted:
    return "no connection ID left";
  }
  // Reached only if kind holds a value outside the enum.
  return "closed";
}

// An application close with the same number does not count, because its codes have their own
// meaning.
bool CloseReason::is_no_application_protocol() const {
  return (kind == CloseKind::TransportError || kind == CloseKind::ConnectionClosed) &&
         code == NO_APPLICATION_PROTOCOL;
}

} // namespace tarvi_common::net
