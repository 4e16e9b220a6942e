#pragma once
// A server's identity for trust on first use: the SHA-256 digest of its certificate.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tarvi_common::net {

// The error of reading a fingerprint from text.
struct NotAFingerprint {
  static constexpr std::string_view text() { return "not a fingerprint"; }
  bool operator==(const NotAFingerprint&) const = default;
};

struct Fingerprint {
  std::array<uint8_t, 32> bytes{};

  // 16 groups of 4 lower-case hex digits joined by "-": what the user sees and the settings keep.
  std::string text() const;

  // Reads the text form; every "-" is skipped wherever it stands, and exactly 64 hex digits
  // (either case) must remain.
  static std::expected<Fingerprint, NotAFingerprint> parse(std::string_view text);

  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of a certificate given in DER.
Fingerprint fingerprint_of_certificate(std::span<const uint8_t> der);

} // namespace tarvi_common::net
