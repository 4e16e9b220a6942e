#pragma once
// The HEVC fuzz targets' input: access units one after another, each behind its length in two
// bytes (big-endian); a length past the end takes what is left.
#include <cstddef>
#include <cstdint>
#include <span>

inline std::span<const uint8_t> next_hevc_chunk(std::span<const uint8_t>& input) {
  if (input.size() < 2) {
    input = {};
    return {};
  }
  size_t length = size_t(input[0]) << 8 | input[1];
  input = input.subspan(2);
  length = length < input.size() ? length : input.size();
  auto chunk = input.first(length);
  input = input.subspan(length);
  return chunk;
}
