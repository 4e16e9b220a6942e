/*
 * Hashes a stored certificate and checks its fingerprint against a fixed text, then runs text()
 * and parse() against each other. That fixed text is also the parser tests' reference, so plain,
 * upper-case and oddly dashed spellings must all give its value. Refused input must come back as
 * an error with one set text.
 */
#include "common/src/net/fingerprint.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

using tarvi_common::net::Fingerprint;
using tarvi_common::net::fingerprint_of_certificate;

namespace {

// A self-signed P-256 certificate; its digest was taken with sha256sum.
constexpr const char* CERTIFICATE_TEXT =
    "145d-a14b-817a-dc1e-e773-62c4-b687-99fc-f975-28b3-7700-6067-7cd9-f938-03ad-f1e8";

std::vector<uint8_t> read_certificate() {
  std::ifstream in(TARVI_SOURCE_DIR "/tests/common/data/self_signed_certificate.der",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Fingerprint, OfCertificateIsItsSha256InGroupsOfFour) {
  auto der = read_certificate();
  // A file that can't be opened reads as an empty vector, so this stops the test before back() is
  // used below.
  ASSERT_EQ(der.size(), 388u);
  Fingerprint fp = fingerprint_of_certificate(der);
  EXPECT_EQ(fp.text(), CERTIFICATE_TEXT);
  // 64 hex digits in 16 groups need 15 dashes: 64 + 15 = 79.
  EXPECT_EQ(fp.text().size(), 79u);

  der.back() ^= 1; // a new certificate gets a new fingerprint
  EXPECT_NE(fingerprint_of_certificate(der), fp);
}

TEST(Fingerprint, TextFormReadsBackAndKeepsLeadingZeros) {
  Fingerprint fp;
  for (size_t i = 0; i < fp.bytes.size(); ++i)
    fp.bytes[i] = static_cast<uint8_t>(i * 9); // 0x00, 0x09, ... covers leading zeros and a-f
  EXPECT_EQ(fp.text().substr(0, 10), "0009-121b-");
  EXPECT_EQ(Fingerprint::parse(fp.text()), fp);
}

TEST(Fingerprint, ParseSkipsDashesAndTakesEitherCase) {
  auto expected = Fingerprint::parse(CERTIFICATE_TEXT);
  // The loop compares parse results with each other, so a failed reference could match spellings
  // that failed the same way.
  ASSERT_TRUE(expected);
  const char* same[] = {
      "145da14b817adc1ee77362c4b68799fcf97528b3770060677cd9f93803adf1e8",
      "145DA14B817ADC1EE77362C4B68799FCF97528B3770060677CD9F93803ADF1E8",
      "-1-45da14b817adc1ee77362c4b68799fcf97528b377006067--7cd9f93803adf1e8-",
  };
  for (const char* text : same)
    EXPECT_EQ(Fingerprint::parse(text), expected) << text;
}

TEST(Fingerprint, ParseRefusesAnythingButSixtyFourHexDigits) {
  std::string digits64 = "145da14b817adc1ee77362c4b68799fcf97528b3770060677cd9f93803adf1e8";
  // 62 digits make 31 whole bytes, 63 end in half a byte, and the last case is 64 bytes long
  // again.
  std::string cases[] = {
      digits64.substr(0, 63),
      digits64.substr(0, 62),
      digits64 + "00",
      "",
      "----",
      digits64.substr(0, 32) + " " + digits64.substr(32),
      digits64.substr(0, 63) + "g",
      digits64.substr(0, 62) + "\xc3\xa9", // a non-ASCII character in place of two digits
  };
  for (const auto& text : cases) {
    auto parsed = Fingerprint::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), "not a fingerprint");
  }
}
