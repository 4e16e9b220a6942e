#pragma once
// The server-certificate verifier: accepts every certificate chain. Trust comes from the
// server's fingerprint, which the session compares with the one it pinned; GnuTLS still checks
// the handshake signature against the certificate, so the server must hold its private key.
#include <cstdint>
#include <gnutls/gnutls.h>
#include <span>
#include <string>
#include <vector>

namespace tarvi_common::net {

struct SignatureScheme {
  const char* name; // the TLS SignatureScheme name
  uint16_t code;
};

class AnyServer {
public:
  // Installs the verifier on a client session.
  static void install(gnutls_session_t session);

  // GnuTLS's certificate verification callback: always accepts.
  static int accept_certificate(gnutls_session_t session);

  // "AnyServer(GnuTLS 3.7.9)".
  static std::string describe();

  // The schemes offered for handshake signatures, in order of preference.
  static std::span<const SignatureScheme> signature_schemes();

  // The DER of the server's own certificate, the first of the chain it sent; empty when it sent
  // none.
  static std::vector<uint8_t> leaf_certificate(gnutls_session_t session);
};

} // namespace tarvi_common::net
