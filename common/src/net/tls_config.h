#pragma once
// TLS 1.3 configuration of the QUIC connections, client and server side, on GnuTLS.
#include "common/src/net/quic_constants.h"
#include "platform/src/error.h"

#include <gnutls/gnutls.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi_common::net {

// TLS 1.3 only; the cipher suites TLS_AES_256_GCM_SHA384, TLS_AES_128_GCM_SHA256 and
// TLS_CHACHA20_POLY1305_SHA256 in this order; the key-exchange groups X25519, secp256r1 and
// secp384r1; the signature schemes of AnyServer. (GnuTLS 3.7 has neither the X25519MLKEM768
// hybrid group nor the ML-DSA schemes.)
extern const char* const TLS_PRIORITY;

// GnuTLS certificate credentials and the parsed priority string, shared by every session made
// from one configuration.
class TlsCredentials {
public:
  static tarvi::Result<std::shared_ptr<TlsCredentials>> make();
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  gnutls_certificate_credentials_t certificates() const { return certificates_; }
  gnutls_priority_t priority() const { return priority_; }

private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t certificates_ = nullptr;
  gnutls_priority_t priority_ = nullptr;
};

// What every client connection attempt is made with.
struct ClientConfig {
  std::shared_ptr<TlsCredentials> tls;
  std::string alpn{ALPN};
  std::string server_name{SERVER_NAME};
};

// The client configuration: AnyServer verifies the server, no client certificate, no session
// resumption, so that every handshake carries the server's certificate.
tarvi::Result<ClientConfig> make_client_config();

// A server's certificate (DER) and private key (PEM).
struct ServerIdentity {
  std::vector<uint8_t> certificate_der;
  std::string key_pem;
};

// A new self-signed certificate with a new ECDSA P-256 key, for the name "tarvi".
tarvi::Result<ServerIdentity> make_self_signed_identity();

// What an endpoint in the server role accepts connections with.
struct ServerConfig {
  std::shared_ptr<TlsCredentials> tls;
  std::string alpn{ALPN}; // the one protocol the server offers
};

tarvi::Result<ServerConfig> make_server_config(const ServerIdentity& identity,
                                               std::string_view alpn = ALPN);

// A GnuTLS session, deinitialised when dropped.
struct TlsSessionDeleter {
  void operator()(gnutls_session_int* session) const { gnutls_deinit(session); }
};
using TlsSession = std::unique_ptr<gnutls_session_int, TlsSessionDeleter>;

// Sessions set up for QUIC (ngtcp2's GnuTLS helper), with the ALPN and credentials.
tarvi::Result<TlsSession> make_client_session(const ClientConfig& config);
tarvi::Result<TlsSession> make_server_session(const ServerConfig& config);

// The text of a GnuTLS error code.
tarvi::Error tls_error(int code, std::string_view what);

} // namespace tarvi_common::net
