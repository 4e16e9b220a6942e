/*
 * Supplies the certificate callback for client sessions and copies out the certificate the server
 * sent, so that the caller can identify the server by it after the handshake.
 */
#include "common/src/net/any_server.h"

#include <array>

namespace tarvi_common::net {

namespace {

// GnuTLS 3.7 lacks the ML-DSA schemes (0x0904 to 0x0906).
constexpr std::array<SignatureScheme, 10> schemes{{
    {"ecdsa_secp384r1_sha384", 0x0503},
    {"ecdsa_secp256r1_sha256", 0x0403},
    {"ecdsa_secp521r1_sha512", 0x0603},
    {"ed25519", 0x0807},
    {"rsa_pss_rsae_sha512", 0x0806},
    {"rsa_pss_rsae_sha384", 0x0805},
    {"rsa_pss_rsae_sha256", 0x0804},
    {"rsa_pkcs1_sha512", 0x0601},
    {"rsa_pkcs1_sha384", 0x0501},
    {"rsa_pkcs1_sha256", 0x0401},
}};

} // namespace

// Must run before the handshake, since GnuTLS calls the function during it, and once for each
// session.
void AnyServer::install(gnutls_session_t session) {
  gnutls_session_set_verify_function(session, &AnyServer::accept_certificate);
}

int AnyServer::accept_certificate(gnutls_session_t) {
  // Zero tells GnuTLS to go on with the handshake; any other value would end it.
  return 0;
}

std::string AnyServer::describe() {
  // A null argument asks for no minimum version, so the call just returns the library's version.
  return std::string("AnyServer(GnuTLS ") + gnutls_check_version(nullptr) + ")";
}

std::span<const SignatureScheme> AnyServer::signature_schemes() {
  return schemes;
}

std::vector<uint8_t> AnyServer::leaf_certificate(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0 || chain[0].size == 0)
    return {};
  // The chain belongs to the session, so the bytes are copied to outlive it.
  return {chain[0].data, chain[0].data + chain[0].size};
}

} // namespace tarvi_common::net
