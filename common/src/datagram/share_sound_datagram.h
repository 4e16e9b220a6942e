#pragma once
// One block of a share's sound: prefix, 16-bit sequence, 16-bit length L, the current Opus
// packet of L bytes, then the previous block's packet again (or nothing) for repair.
#include "common/src/wire/frame.h"

#include <cstdint>
#include <optional>
#include <span>

namespace tarvi_common::datagram {

inline constexpr size_t SHARE_SOUND_HEADER_BYTES = 7;

struct ShareSoundDatagram {
  uint16_t peer = 0; // the sharer
  uint16_t sequence = 0;
  std::span<const uint8_t> current;  // views into the received datagram
  std::span<const uint8_t> previous; // empty when the sender left it out
};

// `current` must be shorter than 64 KiB, as every Opus packet is.
wire::SharedBytes write_share_sound_datagram(uint16_t own_peer, uint16_t sequence,
                                             std::span<const uint8_t> current,
                                             std::span<const uint8_t> previous);

// None for a share-sound datagram cut short or whose length runs past its end.
std::optional<ShareSoundDatagram> read_share_sound_datagram(std::span<const uint8_t> datagram);

} // namespace tarvi_common::datagram
