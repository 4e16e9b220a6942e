#pragma once
// Why a QUIC connection ended, as recorded on the connection.
#include <cstdint>
#include <string>

namespace tarvi_common::net {

enum class CloseKind {
  VersionMismatch,   // the peer speaks no QUIC version of ours
  TransportError,    // our transport failed the connection (code: the QUIC error code)
  ConnectionClosed,  // the peer's transport closed it (code: the QUIC error code)
  ApplicationClosed, // the peer's application closed it (code: the application's code)
  Reset,             // stateless reset from the peer
  TimedOut,          // idle timeout
  LocallyClosed,     // our own application closed it
  CidsExhausted,     // no connection ID left to use
};

struct CloseReason {
  CloseKind kind = CloseKind::LocallyClosed;
  uint64_t code = 0;
  // The peer's reason phrase for the closes it sent (raw bytes, maybe not UTF-8); our own
  // description for a local transport error.
  std::string reason;

  // The transport's text for the reason, such as "timed out" or
  // "closed by the peer: error 0x178 (no_application_protocol)".
  std::string text() const;

  // Either side's TLS stack refused the application protocol (error 0x178).
  bool is_no_application_protocol() const;
};

} // namespace tarvi_common::net
