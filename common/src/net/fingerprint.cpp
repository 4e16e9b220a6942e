#include "common/src/net/fingerprint.h"

#include <gnutls/crypto.h>

namespace tarvi_common::net {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace

std::string Fingerprint::text() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(79);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 2 == 0)
      out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

std::expected<Fingerprint, NotAFingerprint> Fingerprint::parse(std::string_view text) {
  Fingerprint result;
  size_t digit_count = 0;
  for (char c : text) {
    if (c == '-')
      continue;
    int value = hex_value(c);
    if (value < 0)
      return std::unexpected(NotAFingerprint{});
    if (digit_count >= 64) // too many digits: no need to look further for a valid one
      return std::unexpected(NotAFingerprint{});
    uint8_t& byte = result.bytes[digit_count / 2];
    byte = digit_count % 2 == 0 ? static_cast<uint8_t>(value << 4)
                                : static_cast<uint8_t>(byte | value);
    ++digit_count;
  }
  if (digit_count != 64)
    return std::unexpected(NotAFingerprint{});
  return result;
}

Fingerprint fingerprint_of_certificate(std::span<const uint8_t> der) {
  Fingerprint result;
  // SHA-256 over a memory buffer cannot fail short of a broken GnuTLS; the result would then be
  // all zeros, which matches no stored fingerprint.
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.data(), der.size(), result.bytes.data());
  return result;
}

} // namespace tarvi_common::net
