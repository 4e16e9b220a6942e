#pragma once
// The pictures an encoder coded since its last key picture, each marked whether it may still
// serve as a reference: the source of the reference distance in every shard header, and of
// the answer to a viewer's report of pictures it cannot decode.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tarvi_screen::encoder {

inline constexpr size_t REFERENCE_RING_ENTRIES = 512;

// What an undecodable range asks of the encoder.
struct InvalidationPlan {
  enum class Kind : uint8_t { Nothing, KeyPicture, From };
  Kind kind = Kind::Nothing;
  size_t index = 0; // with From: the oldest usable entry in the range
  bool operator==(const InvalidationPlan&) const = default;

  static InvalidationPlan nothing() { return {Kind::Nothing, 0}; }
  static InvalidationPlan key_picture() { return {Kind::KeyPicture, 0}; }
  static InvalidationPlan from(size_t i) { return {Kind::From, i}; }
};

class ReferenceRing {
public:
  struct Entry {
    uint32_t number = 0;
    bool usable = true; // only ever goes from true to false
    bool operator==(const Entry&) const = default;
  };

  // A key picture empties the ring first; a full ring drops its oldest entry.
  void push(uint32_t number, bool key);
  // Pictures back from `number` to the newest usable entry, at most 255; 0 when none is usable
  // (which the shard header reads as a key picture).
  uint8_t distance(uint32_t number) const;
  InvalidationPlan plan_invalidation(uint32_t first, uint32_t last) const;

  // Marks the entry unusable: a viewer may lack it or a picture it was predicted from.
  void mark_unusable(size_t index) { entries_.at(index).usable = false; }

  const std::deque<Entry>& entries() const { return entries_; }
  std::optional<uint32_t> key() const { return key_; }

private:
  std::deque<Entry> entries_; // oldest first, at most REFERENCE_RING_ENTRIES
  std::optional<uint32_t> key_;
};

} // namespace tarvi_screen::encoder
