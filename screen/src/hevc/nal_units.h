#pragma once
// Splits an Annex B byte stream into NAL units.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvi_screen::hevc {

inline constexpr uint8_t NAL_VPS = 32;
inline constexpr uint8_t NAL_SPS = 33;
inline constexpr uint8_t NAL_PPS = 34;

inline uint8_t nal_unit_type(std::span<const uint8_t> unit) {
  return (unit[0] >> 1) & 0x3F;
}
inline bool is_vcl(uint8_t type) {
  return type < 32;
}
inline bool is_irap(uint8_t type) {
  return type >= 16 && type <= 23;
}
inline bool is_idr(uint8_t type) {
  return type == 19 || type == 20;
}

// The next NAL unit after `position` (0 at the start; moved past the unit): from just after its
// start code to the next start code or the end, trailing zero bytes dropped. Units shorter than
// 3 bytes are passed over. None when no unit is left.
std::optional<std::span<const uint8_t>> next_nal_unit(std::span<const uint8_t> bytes,
                                                      size_t& position);

} // namespace tarvi_screen::hevc
