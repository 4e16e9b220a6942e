#pragma once
// Appends values in the body encoding: LEB128 integers, zigzag signed integers, little-endian
// floats, length-prefixed texts and sequences, tagged optional values. Writing cannot fail.
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarvi_common::wire {

class BodyWriter {
public:
  explicit BodyWriter(std::vector<uint8_t>& out) : out_(out) {}

  void write_u8(uint8_t v) { out_.push_back(v); }
  void write_bool(bool v) { out_.push_back(v ? 1 : 0); }

  // Shortest unsigned LEB128 form; 16- and 32-bit values take the same path.
  void write_varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
  }
  void write_u16(uint16_t v) { write_varint(v); }
  void write_u32(uint32_t v) { write_varint(v); }
  void write_u64(uint64_t v) { write_varint(v); }
  void write_i64(int64_t v) {
    write_varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }

  void write_f32(float v) {
    uint32_t bits = std::bit_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
      out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }

  void write_bytes_field(std::span<const uint8_t> bytes) {
    write_varint(bytes.size());
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void write_text(std::string_view text) {
    write_varint(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }

  // Tag 0 when absent; tag 1 and the value, written by `write_value`, when present.
  template <typename T, typename F> void write_optional(const std::optional<T>& v, F write_value) {
    write_bool(v.has_value());
    if (v)
      write_value(*v);
  }

  template <typename T, typename F> void write_sequence(std::span<const T> items, F write_item) {
    write_varint(items.size());
    for (const T& item : items)
      write_item(item);
  }

  std::vector<uint8_t>& buffer() { return out_; }

private:
  std::vector<uint8_t>& out_;
};

} // namespace tarvi_common::wire
