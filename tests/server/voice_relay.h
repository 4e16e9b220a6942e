#pragma once
// The test server's relay of voice datagrams: each goes to the other members of the sender's
// voice room with the sender's peer id as the server knows it (never the one the client wrote),
// and, for loss tests, a given share of the copies is dropped.
#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvi_test_server {

class VoiceRelay {
public:
  // `drop_share` between 0 and 1; the draws are seeded, so a run can be repeated.
  explicit VoiceRelay(double drop_share = 0.0, std::uint64_t seed = 1);

  // The copy to forward: kind 0 and at least the 6-byte header, with bytes 1 and 2 set to
  // `sender`. None for anything else, which the relay does not forward.
  static std::optional<std::vector<std::uint8_t>> stamp(std::span<const std::uint8_t> datagram,
                                                        std::uint16_t sender);
  // Whether to lose one copy on its way to one listener.
  bool drop();

  double drop_share() const { return share_; }

private:
  double share_;
  std::mt19937_64 random_;
};

// "--drop-voice PERCENT" (or another flag's): a number from 0 to 100.
std::expected<double, std::string> parse_drop_percent(std::string_view text,
                                                      std::string_view flag = "--drop-voice");

} // namespace tarvi_test_server
