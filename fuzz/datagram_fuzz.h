#pragma once
// The checks every datagram target makes, in both directions: bytes the reader accepts, written
// again, give the same bytes (fixed layouts, or the same value for the body encoding); values
// the fuzzer makes, written and read again, equal themselves. Together they catch a reader or
// writer that silently drops a field.
#include "fuzz/fuzz_input.h"

#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <vector>

// A copy of exactly `size` bytes, so the sanitizer sees any read beyond it.
inline std::vector<uint8_t> exact_copy(const uint8_t* data, size_t size) {
  return std::vector<uint8_t>(data, data + size);
}

// Fixed layout: what `read` takes from `input`, written by `rewrite`, is `input` again after
// `canonical` cleared the bits the reader is meant to ignore.
template <typename Read, typename Rewrite, typename Canonical>
void check_fixed_layout(const std::vector<uint8_t>& input, Read read, Rewrite rewrite,
                        Canonical canonical) {
  auto value = read(std::span<const uint8_t>(input));
  if (!value)
    return;
  std::vector<uint8_t> expected = input;
  canonical(expected);
  FUZZ_CHECK(rewrite(*value) == expected);
}

// Body encoding: what `read` accepts reads the same once written again.
template <typename Read, typename Rewrite>
void check_read_value(const std::vector<uint8_t>& input, Read read, Rewrite rewrite) {
  auto value = read(std::span<const uint8_t>(input));
  if (!value)
    return;
  const std::vector<uint8_t> once = rewrite(*value);
  auto again = read(std::span<const uint8_t>(once));
  FUZZ_CHECK(again && *again == *value);
}

// Floats compare by their bits, so that a NaN the fuzzer made equals itself.
inline bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
