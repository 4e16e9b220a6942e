/*
 * Derives password hashes through GnuTLS, for making a stored hash and for checking one. Both go
 * through derive: a check repeats the work with the salt and iteration count kept beside the hash,
 * so hashes made with another count still match.
 */
#include "tests/server/password_hash.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace tarvi_test_server {
namespace {

constexpr size_t SALT_BYTES = 16;
constexpr size_t HASH_BYTES = 32;

tarvi::Result<std::vector<uint8_t>> derive(std::string_view password,
                                           const std::vector<uint8_t>& salt, uint32_t iterations) {
  std::vector<uint8_t> out(HASH_BYTES);
  // gnutls_datum_t has no const form, hence the casts here and for the salt.
  gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(password.data())),
                     static_cast<unsigned>(password.size())};
  gnutls_datum_t salt_datum{const_cast<unsigned char*>(salt.data()),
                            static_cast<unsigned>(salt.size())};
  int rc = gnutls_pbkdf2(GNUTLS_MAC_SHA256, &key, &salt_datum, iterations, out.data(), out.size());
  if (rc < 0)
    return tarvi::fail(std::string("can't hash a password: ") + gnutls_strerror(rc));
  return out;
}

} // namespace

tarvi::Result<PasswordHash> make_password_hash(std::string_view password, uint32_t iterations) {
  PasswordHash made;
  made.iterations = iterations;
  made.salt.resize(SALT_BYTES);
  int rc = gnutls_rnd(GNUTLS_RND_NONCE, made.salt.data(), made.salt.size());
  if (rc < 0)
    return tarvi::fail(std::string("can't make a salt: ") + gnutls_strerror(rc));
  TRY(hash, derive(password, made.salt, iterations));
  made.hash = std::move(hash);
  return made;
}

bool password_matches(const PasswordHash& stored, std::string_view password) {
  // A default-constructed PasswordHash matches no password. The size check also keeps the loop
  // below inside stored.hash.
  if (stored.iterations == 0 || stored.hash.size() != HASH_BYTES)
    return false;
  auto computed = derive(password, stored.salt, stored.iterations);
  if (!computed)
    return false;
  // The differing bits of each byte gather here without an early exit, so the time taken doesn't
  // tell how many leading bytes were right.
  uint8_t difference = 0;
  for (size_t i = 0; i < HASH_BYTES; ++i)
    difference |= static_cast<uint8_t>((*computed)[i] ^ stored.hash[i]);
  return difference == 0;
}

} // namespace tarvi_test_server
