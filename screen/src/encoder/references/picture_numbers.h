#pragma once
// Picture numbers count the pictures of one rendition in 32 bits and wrap: order and distance
// come from the wrapping difference.
#include <cstdint>

namespace tarvi_screen::encoder {

// a - b as a signed 32-bit number.
inline int32_t number_difference(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b);
}

// a is later than b.
inline bool later(uint32_t a, uint32_t b) {
  return number_difference(a, b) > 0;
}

// The later (earlier) of two numbers; the first one when they are equal.
inline uint32_t later_of(uint32_t a, uint32_t b) {
  return later(b, a) ? b : a;
}
inline uint32_t earlier_of(uint32_t a, uint32_t b) {
  return later(a, b) ? b : a;
}

} // namespace tarvi_screen::encoder
