/*
 * Puts the server's own sender id into voice datagrams, draws which copies to lose, and turns a
 * percentage argument into the fraction used for the draw.
 */
#include "tests/server/voice_relay.h"

#include <charconv>

namespace tarvi_test_server {

VoiceRelay::VoiceRelay(double drop_share, std::uint64_t seed) : share_(drop_share), random_(seed) {}

std::optional<std::vector<std::uint8_t>> VoiceRelay::stamp(std::span<const std::uint8_t> d,
                                                           std::uint16_t sender) {
  // The size is tested first, so d[0] is not read from an empty span and bytes 1 and 2 exist in
  // the copy.
  if (d.size() < 6 || d[0] != 0)
    return std::nullopt;
  std::vector<std::uint8_t> copy(d.begin(), d.end());
  copy[1] = static_cast<std::uint8_t>(sender & 0xff);
  copy[2] = static_cast<std::uint8_t>(sender >> 8);
  return copy;
}

bool VoiceRelay::drop() {
  if (share_ <= 0.0)
    return false;
  // The draw lies in [0, 1), so a share of 1 loses every copy.
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < share_;
}

std::expected<double, std::string> parse_drop_percent(std::string_view text,
                                                      std::string_view flag) {
  double percent = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), percent);
  // Comparing `end` refuses trailing text such as "10%", and !(percent >= 0) also catches "nan",
  // which from_chars accepts.
  if (error != std::errc() || end != text.data() + text.size() || !(percent >= 0) || percent > 100)
    return std::unexpected(std::string(flag) + " needs a percentage from 0 to 100");
  return percent / 100.0;
}

} // namespace tarvi_test_server
