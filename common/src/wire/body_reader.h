#pragma once
// Reads values of the body encoding from a byte span with a cursor. Every read checks the
// remaining length first, so no input can make it read past the end.
#include "common/src/wire/decode_error.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvi_common::wire {

// Storage reserved ahead for a sequence is capped at this many bytes of decoded items.
inline constexpr size_t SEQUENCE_RESERVE_LIMIT = 1'048'576;

bool is_valid_utf8(std::span<const uint8_t> bytes);

class BodyReader {
public:
  template <typename T> using Result = std::expected<T, DecodeError>;

  explicit BodyReader(std::span<const uint8_t> input)
      : pos_(input.data()), end_(input.data() + input.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }

  Result<uint8_t> read_u8() {
    if (pos_ == end_)
      return std::unexpected(DecodeError::EndOfInput);
    return *pos_++;
  }

  Result<bool> read_bool() {
    auto byte = read_u8();
    if (!byte)
      return std::unexpected(byte.error());
    if (*byte > 1)
      return std::unexpected(DecodeError::BadBool);
    return *byte == 1;
  }

  // Unsigned LEB128 of at most 10 bytes. Non-shortest forms are accepted, as long as no bit
  // lands beyond 64.
  Result<uint64_t> read_varint() { return read_leb128(10, 1); }
  // 16 bits: at most 3 bytes, the third at most 3.
  Result<uint16_t> read_u16() {
    auto v = read_leb128(3, 3);
    if (!v)
      return std::unexpected(v.error());
    return static_cast<uint16_t>(*v);
  }
  // 32 bits: at most 5 bytes, the fifth at most 15.
  Result<uint32_t> read_u32() {
    auto v = read_leb128(5, 15);
    if (!v)
      return std::unexpected(v.error());
    return static_cast<uint32_t>(*v);
  }
  Result<uint64_t> read_u64() { return read_varint(); }
  Result<int64_t> read_i64() {
    auto v = read_varint();
    if (!v)
      return std::unexpected(v.error());
    return static_cast<int64_t>((*v >> 1) ^ (~(*v & 1) + 1));
  }

  Result<float> read_f32() {
    if (remaining() < 4)
      return std::unexpected(DecodeError::EndOfInput);
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
      bits |= static_cast<uint32_t>(pos_[i]) << (8 * i);
    pos_ += 4;
    return std::bit_cast<float>(bits);
  }

  // A LEB128 length and that many bytes, as a view into the input.
  Result<std::span<const uint8_t>> read_bytes_field() {
    auto length = read_varint();
    if (!length)
      return std::unexpected(length.error());
    if (*length > remaining())
      return std::unexpected(DecodeError::EndOfInput);
    std::span<const uint8_t> bytes(pos_, static_cast<size_t>(*length));
    pos_ += *length;
    return bytes;
  }

  Result<std::string> read_text() {
    auto bytes = read_bytes_field();
    if (!bytes)
      return std::unexpected(bytes.error());
    if (!is_valid_utf8(*bytes))
      return std::unexpected(DecodeError::BadUtf8);
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

  // The tag of an optional value: false when absent, true when the value follows.
  Result<bool> read_option_tag() {
    auto tag = read_u8();
    if (!tag)
      return std::unexpected(tag.error());
    if (*tag > 1)
      return std::unexpected(DecodeError::BadOptionTag);
    return *tag == 1;
  }

  template <typename T, typename F> Result<std::optional<T>> read_optional(F read_value) {
    auto present = read_option_tag();
    if (!present)
      return std::unexpected(present.error());
    Result<std::optional<T>> out{std::in_place};
    if (*present) {
      Result<T> value = read_value(*this);
      if (!value)
        return std::unexpected(value.error());
      out->emplace(std::move(*value));
    }
    return out;
  }

  // A count and that many items. An announced count reserves storage only when the input could
  // hold it (every item takes at least one byte), and never more than `reserve_limit` bytes.
  template <typename T, typename F>
  Result<std::vector<T>> read_sequence(F read_item, size_t reserve_limit = SEQUENCE_RESERVE_LIMIT) {
    auto count = read_varint();
    if (!count)
      return std::unexpected(count.error());
    std::vector<T> items;
    if (*count <= remaining())
      items.reserve(std::min<uint64_t>(*count, reserve_limit / sizeof(T)));
    for (uint64_t i = 0; i < *count; ++i) {
      Result<T> item = read_item(*this);
      if (!item)
        return std::unexpected(item.error());
      items.push_back(std::move(*item));
    }
    return items;
  }

private:
  // `max_bytes` bytes at most; the byte at that position must not exceed `last_max`.
  Result<uint64_t> read_leb128(int max_bytes, uint8_t last_max) {
    uint64_t value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ == end_)
        return std::unexpected(DecodeError::EndOfInput);
      uint8_t byte = *pos_++;
      if (i == max_bytes - 1 && byte > last_max)
        return std::unexpected(DecodeError::BadVarint);
      value |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0)
        return value;
    }
    return std::unexpected(DecodeError::BadVarint); // unreachable: the last byte is checked
  }

  const uint8_t* pos_;
  const uint8_t* end_;
};

} // namespace tarvi_common::wire
