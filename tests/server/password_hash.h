#pragma once
// Salted password hashes (PBKDF2-HMAC-SHA256): the server never keeps a password in the clear.
#include "platform/src/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi_test_server {

struct PasswordHash {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> hash;
};

// Enough to make a stolen state folder costly to search, cheap enough for tests that log in
// hundreds of times.
inline constexpr uint32_t HASH_ITERATIONS = 20'000;

// A new random salt and the hash of password under it.
tarvi::Result<PasswordHash> make_password_hash(std::string_view password,
                                               uint32_t iterations = HASH_ITERATIONS);

// Whether password hashes to the stored value; compares in constant time.
bool password_matches(const PasswordHash& stored, std::string_view password);

} // namespace tarvi_test_server
