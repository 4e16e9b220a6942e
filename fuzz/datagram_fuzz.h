#pragma once
// A datagram reader must never read past its input, and what it accepts must be written back
// into something it reads the same way.
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <span>
#include <vector>

// `rewrite` turns a read value back into datagram bytes.
template <typename Read, typename Rewrite>
void check_datagram_reader(const uint8_t* data, size_t size, Read read, Rewrite rewrite) {
  // A copy of exactly `size` bytes, so the sanitizer sees any read beyond it.
  std::vector<uint8_t> input(data, data + size);
  auto value = read(std::span<const uint8_t>(input));
  if (!value)
    return;
  std::vector<uint8_t> once = rewrite(*value);
  auto again = read(std::span<const uint8_t>(once));
  FUZZ_CHECK(again);
  FUZZ_CHECK(rewrite(*again) == once);
}
