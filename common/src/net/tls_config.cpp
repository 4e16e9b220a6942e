/*
 * Builds the GnuTLS side of QUIC handshakes in two stages. First a configuration is made around a
 * shared TlsCredentials, which holds the certificate store and the parsed TLS_PRIORITY; then
 * make_session turns a configuration into one GnuTLS session per call, for either side. The
 * server's path starts from a ServerIdentity, whose DER and PEM bytes make_server_config parses
 * and loads into the credentials. GnuTLS handles sit in owning wrappers, so an early return on an
 * error releases what was made so far.
 */
#include "common/src/net/tls_config.h"

#include "common/src/net/any_server.h"

#include <ctime>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace tarvi_common::net {

// QUIC carries TLS without the middlebox-compatibility records of TLS 1.3.
const char* const TLS_PRIORITY =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:"
    "-CIPHER-ALL:+AES-256-GCM:+AES-128-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "-SIGN-ALL:+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-ECDSA-SECP256R1-SHA256:"
    "+SIGN-ECDSA-SECP521R1-SHA512:+SIGN-EDDSA-ED25519:+SIGN-RSA-PSS-RSAE-SHA512:"
    "+SIGN-RSA-PSS-RSAE-SHA384:+SIGN-RSA-PSS-RSAE-SHA256:+SIGN-RSA-SHA512:+SIGN-RSA-SHA384:"
    "+SIGN-RSA-SHA256";

tarvi::Error tls_error(int code, std::string_view what) {
  return tarvi::Error(gnutls_strerror(code)).context(std::string(what));
}

tarvi::Result<std::shared_ptr<TlsCredentials>> TlsCredentials::make() {
  // The object exists before its handles do, so when a step below fails its destructor frees
  // whatever was already allocated. The constructor is private, which rules out std::make_shared.
  std::shared_ptr<TlsCredentials> out(new TlsCredentials());
  if (int rv = gnutls_certificate_allocate_credentials(&out->certificates_); rv < 0)
    return std::unexpected(tls_error(rv, "can't make TLS credentials"));
  // On a syntax error GnuTLS points this into TLS_PRIORITY at the part it could not parse. It can
  // stay null for other failures, hence the empty fallback in the message.
  const char* where = nullptr;
  if (int rv = gnutls_priority_init(&out->priority_, TLS_PRIORITY, &where); rv < 0)
    return std::unexpected(
        tls_error(rv, fmt::format("the TLS settings are refused at \"{}\"", where ? where : "")));
  return out;
}

TlsCredentials::~TlsCredentials() {
  // Either handle can still be null here, when make() failed halfway.
  if (priority_)
    gnutls_priority_deinit(priority_);
  if (certificates_)
    gnutls_certificate_free_credentials(certificates_);
}

tarvi::Result<ClientConfig> make_client_config() {
  TRY(tls, TlsCredentials::make());
  // QUIC's Initial packets are protected with TLS_AES_128_GCM_SHA256 (RFC 9001).
  bool has_initial_suite = false;
  // Walks the suites that the priority enables until GnuTLS reports the index as past the end. A
  // missing suite is thus reported while configuring, before a connection is attempted.
  for (unsigned i = 0;; ++i) {
    unsigned id = 0;
    int rv = gnutls_priority_get_cipher_suite_index(tls->priority(), i, &id);
    if (rv == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE)
      break;
    // Other negative codes mean that this index forms no valid suite. The index still advances, so
    // the walk goes on with the next one.
    if (rv < 0)
      continue;
    unsigned char code[2];
    gnutls_cipher_suite_info(id, code, nullptr, nullptr, nullptr, nullptr);
    // The bytes 0x13, 0x01 are the TLS code of TLS_AES_128_GCM_SHA256.
    if (code[0] == 0x13 && code[1] == 0x01)
      has_initial_suite = true;
  }
  if (!has_initial_suite)
    return tarvi::fail("TLS_AES_128_GCM_SHA256 is missing among the cipher suites");
  ClientConfig config;
  config.tls = std::move(tls);
  return config;
}

namespace {

// Owns a buffer allocated by a GnuTLS export function, which has to be released with gnutls_free.
// If the export never ran, the pointer is null and freeing it does nothing.
struct Datum {
  gnutls_datum_t d{nullptr, 0};
  ~Datum() { gnutls_free(d.data); }
};

struct Certificate {
  gnutls_x509_crt_t crt = nullptr;
  ~Certificate() {
    if (crt)
      gnutls_x509_crt_deinit(crt);
  }
};

struct PrivateKey {
  gnutls_x509_privkey_t key = nullptr;
  ~PrivateKey() {
    if (key)
      gnutls_x509_privkey_deinit(key);
  }
};

// Returns the GnuTLS error from the enclosing function when `expr` is negative, so it fits only
// functions that return a tarvi::Result. `expr` is evaluated once, and zero or positive results
// count as success.
#define TLS_TRY(expr, what)                                                                        \
  do {                                                                                             \
    int rv_ = (expr);                                                                              \
    if (rv_ < 0)                                                                                   \
      return std::unexpected(tls_error(rv_, what));                                                \
  } while (0)

} // namespace

tarvi::Result<ServerIdentity> make_self_signed_identity() {
  const char* what = "can't make a certificate";
  PrivateKey key;
  TLS_TRY(gnutls_x509_privkey_init(&key.key), what);
  TLS_TRY(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          what);
  Certificate cert;
  TLS_TRY(gnutls_x509_crt_init(&cert.crt), what);
  TLS_TRY(gnutls_x509_crt_set_version(cert.crt, 3), what);
  unsigned char serial[16];
  TLS_TRY(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial), what);
  // DER integers are signed: a first byte of 0x9c would read as negative, so it becomes 0x1c.
  serial[0] &= 0x7f; // a positive integer
  TLS_TRY(gnutls_x509_crt_set_serial(cert.crt, serial, sizeof serial), what);
  const time_t now = std::time(nullptr);
  // Starting 24 hours in the past keeps the certificate valid for a verifier whose clock is up to
  // a day behind.
  TLS_TRY(gnutls_x509_crt_set_activation_time(cert.crt, now - 24 * 3600), what);
  // 3,650 days, which is a few leap days short of ten calendar years.
  TLS_TRY(gnutls_x509_crt_set_expiration_time(cert.crt, now + 10L * 365 * 24 * 3600), what);
  const std::string name{SERVER_NAME};
  TLS_TRY(gnutls_x509_crt_set_dn_by_oid(cert.crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                        static_cast<unsigned>(name.size())),
          what);
  TLS_TRY(gnutls_x509_crt_set_subject_alt_name(cert.crt, GNUTLS_SAN_DNSNAME, name.data(),
                                               static_cast<unsigned>(name.size()), GNUTLS_FSAN_SET),
          what);
  TLS_TRY(gnutls_x509_crt_set_key(cert.crt, key.key), what);
  // Marks the certificate as not being a CA; the negative path length leaves that limit out.
  TLS_TRY(gnutls_x509_crt_set_basic_constraints(cert.crt, 0, -1), what);
  TLS_TRY(gnutls_x509_crt_set_key_usage(cert.crt, GNUTLS_KEY_DIGITAL_SIGNATURE), what);
  // Passing the certificate as its own issuer makes it self-signed. Signing has to follow all the
  // setters above, because the signature covers what they wrote.
  TLS_TRY(gnutls_x509_crt_sign2(cert.crt, cert.crt, key.key, GNUTLS_DIG_SHA256, 0), what);
  Datum der, pem;
  TLS_TRY(gnutls_x509_crt_export2(cert.crt, GNUTLS_X509_FMT_DER, &der.d), what);
  TLS_TRY(gnutls_x509_privkey_export2(key.key, GNUTLS_X509_FMT_PEM, &pem.d), what);
  ServerIdentity identity;
  // Copies out of GnuTLS's buffers, since `der` and `pem` free them on return.
  identity.certificate_der.assign(der.d.data, der.d.data + der.d.size);
  identity.key_pem.assign(reinterpret_cast<const char*>(pem.d.data), pem.d.size);
  return identity;
}

tarvi::Result<ServerConfig> make_server_config(const ServerIdentity& identity,
                                               std::string_view alpn) {
  TRY(tls, TlsCredentials::make());
  Certificate cert;
  PrivateKey key;
  const char* what = "can't use the server's certificate";
  TLS_TRY(gnutls_x509_crt_init(&cert.crt), what);
  // gnutls_datum_t has no const form, hence the cast; the import only reads the bytes, so the
  // identity stays unchanged.
  gnutls_datum_t der{const_cast<unsigned char*>(identity.certificate_der.data()),
                     static_cast<unsigned>(identity.certificate_der.size())};
  TLS_TRY(gnutls_x509_crt_import(cert.crt, &der, GNUTLS_X509_FMT_DER), what);
  TLS_TRY(gnutls_x509_privkey_init(&key.key), what);
  gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.key_pem.data())),
                     static_cast<unsigned>(identity.key_pem.size())};
  TLS_TRY(gnutls_x509_privkey_import(key.key, &pem, GNUTLS_X509_FMT_PEM), what);
  // Also fails when the key does not belong to the certificate. GnuTLS keeps its own copies, so
  // the local `cert` and `key` can be freed on return.
  TLS_TRY(gnutls_certificate_set_x509_key(tls->certificates(), &cert.crt, 1, key.key), what);
  ServerConfig config;
  config.tls = std::move(tls);
  config.alpn = std::string(alpn);
  return config;
}

namespace {

// `flags` carries GNUTLS_CLIENT or GNUTLS_SERVER and picks the ngtcp2 helper. The session stores
// only a pointer to the credentials, and the `tls` reference held here ends on return, so the
// configuration's TlsCredentials must outlive the session.
tarvi::Result<TlsSession> make_session(unsigned flags, std::shared_ptr<TlsCredentials> tls,
                                       std::string_view alpn) {
  gnutls_session_t raw = nullptr;
  // No session tickets: every handshake carries the certificate that the client pins.
  if (int rv = gnutls_init(&raw, flags | GNUTLS_NO_TICKETS); rv < 0)
    return std::unexpected(tls_error(rv, "can't start TLS"));
  // Takes ownership at once, so that the failure returns below deinitialise the session.
  TlsSession session(raw);
  const bool server = flags & GNUTLS_SERVER;
  int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(raw)
                  : ngtcp2_crypto_gnutls_configure_client_session(raw);
  // The helpers' failure value is not a GnuTLS error code, so there is no text for tls_error to
  // look up.
  if (rv != 0)
    return tarvi::fail("can't set TLS up for QUIC");
  TLS_TRY(gnutls_priority_set(raw, tls->priority()), "can't set the TLS priorities");
  TLS_TRY(gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, tls->certificates()),
          "can't set the TLS credentials");
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())};
  // With the mandatory flag a handshake that finds no common protocol fails instead of going on
  // without one.
  TLS_TRY(gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY),
          "can't set the application protocol");
  return session;
}

} // namespace

tarvi::Result<TlsSession> make_client_session(const ClientConfig& config) {
  TRY(session, make_session(GNUTLS_CLIENT, config.tls, config.alpn));
  TLS_TRY(gnutls_server_name_set(session.get(), GNUTLS_NAME_DNS, config.server_name.data(),
                                 config.server_name.size()),
          "can't set the server name");
  // Client sessions alone get this step; make_server_session adds nothing to the common setup.
  AnyServer::install(session.get());
  return session;
}

tarvi::Result<TlsSession> make_server_session(const ServerConfig& config) {
  return make_session(GNUTLS_SERVER, config.tls, config.alpn);
}

} // namespace tarvi_common::net
