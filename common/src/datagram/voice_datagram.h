#pragma once
// One 20 ms voice frame: prefix, 16-bit sequence, flags, then the Opus packet (possibly empty).
#include "common/src/wire/frame.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarvi_common::datagram {

inline constexpr size_t VOICE_HEADER_BYTES = 6;
inline constexpr uint8_t VOICE_LAST_OF_BURST =
    0x01;                                        // with an empty packet: the end-of-burst marker
inline constexpr uint8_t VOICE_HELD_BACK = 0x02; // held from before the burst opened

struct VoiceDatagram {
  uint16_t peer = 0; // the talker
  uint16_t sequence = 0;
  bool last_of_burst = false;
  bool held_back = false;
  std::span<const uint8_t> packet; // a view into the received datagram
};

wire::SharedBytes write_voice_datagram(std::span<const uint8_t> packet, uint16_t sequence,
                                       bool last_of_burst, bool held_back, uint16_t own_peer);

// None for anything but a voice datagram of at least 6 bytes. Unknown flag bits are ignored.
std::optional<VoiceDatagram> read_voice_datagram(std::span<const uint8_t> datagram);

} // namespace tarvi_common::datagram
