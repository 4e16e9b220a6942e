#pragma once
// The voice datagram: kind 0, the sender's peer id, the frame's sequence number, its flags and
// one Opus packet (all little-endian).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_client::voice {

inline constexpr std::uint8_t VOICE_LAST_OF_BURST = 0x01;
inline constexpr std::uint8_t VOICE_HELD_BACK = 0x02;

std::vector<std::uint8_t> write_voice_datagram(std::uint16_t peer, std::uint16_t sequence,
                                               std::uint8_t flags,
                                               std::span<const std::uint8_t> packet);

struct VoiceFrame {
  std::uint16_t sequence = 0;
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> packet;
};

// Reads the payload after the 3-byte prefix; none when it is shorter than 3 bytes.
std::optional<VoiceFrame> read_voice_payload(std::span<const std::uint8_t> payload);

} // namespace tarvi_client::voice
