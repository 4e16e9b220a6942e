#pragma once
// One picture being collected from its shards. The shards are kept as they arrive, each in a
// slot of SHARD_BYTES, so a record holds no more than what reached it: a header announcing
// 65,535 originals costs nothing until the shards themselves come.
#include "common/src/datagram/shard_header.h"
#include "common/src/video/rs16_decoder.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarvi_common::video {

class ShardStore {
public:
  bool has(uint16_t index) const;
  // Copies the payload into a new slot (zero bytes after a shorter payload).
  void put(uint16_t index, std::span<const uint8_t> payload);
  size_t slots() const { return index_of_.size(); }
  uint16_t index_at(size_t slot) const { return index_of_[slot]; }
  std::span<const uint8_t> slot(size_t k) const;
  std::span<uint8_t> slot(size_t k);
  // The k-th present index (counting from 1) at or above `from`, if there are k of them.
  std::optional<uint16_t> nth_present(uint32_t from, size_t k) const;
  // Bytes held, counting every slot as SHARD_BYTES.
  size_t held_bytes() const;
  // Empties the store; keeps its buffers unless they grew large.
  void clear();

private:
  std::vector<uint8_t> bytes_;     // slot k at k * SHARD_BYTES
  std::vector<uint16_t> index_of_; // shard index of each slot
  std::vector<uint64_t> present_;  // a bit per shard index, grown to the highest one seen
};

struct PictureRecord {
  uint32_t number = 0;     // the picture this record stands for
  bool placeholder = true; // no shard has arrived yet
  bool resent = false;     // the latest shard was a resent copy
  // From the latest shard; the counts only from shards that carry them.
  uint32_t time = 0;
  uint16_t index = 0;
  uint16_t originals = 0;
  uint16_t recoveries = 0;
  uint8_t layer = 0;
  uint8_t distance = 0;

  std::optional<uint16_t> last_length;     // once the last original itself arrived
  std::optional<uint16_t> recovery_length; // from the first recovery shard
  // Resend bookkeeping of the watching side.
  std::optional<int64_t> missing_since; // since when its shards are overdue
  std::optional<int64_t> asked_at;
  uint32_t times_asked = 0;

  ShardStore shards;
  uint32_t original_slots = 0; // highest original index seen + 1
  uint32_t max_index = 0;      // highest shard index stored
  uint32_t originals_received = 0;
  uint32_t recoveries_received = 0;
  uint32_t fresh_originals = 0; // originals received that were not resent
  int64_t first_arrival = 0;    // µs since the watch started
  int64_t last_arrival = 0;
  bool complete = false;
  bool repaired = false; // a shard was resent or the picture was rebuilt
  // A rebuild ran and gave no picture: the shards disagree, and more of them cannot mend that
  // (any `originals` of a picture's shards give the same bytes), so none is tried again.
  bool rebuild_failed = false;
  std::vector<uint8_t> bytes; // the picture once complete

  // Back to an empty placeholder for `picture`, keeping buffers for reuse.
  void reset(uint32_t picture);
  // Bytes the record keeps alive.
  size_t held_bytes() const { return shards.held_bytes() + bytes.size(); }
  // Originals a report counts as expected from this record.
  uint32_t expected() const { return originals != 0 ? originals : original_slots; }
};

// Whether the shard fits what the record already knows: the same distance, agreeing counts, a
// new index, and for a recovery shard the length of the first one.
bool shard_fits(const PictureRecord& record, const datagram::ShardHeader& header,
                size_t payload_bytes);
// Stores a fitting shard arrived at `arrival` µs.
void store_shard(PictureRecord& record, const datagram::ShardHeader& header,
                 std::span<const uint8_t> payload, int64_t arrival);
// Completes the record when enough shards are there: rebuilds missing originals with the
// decoder when `may_rebuild` (the caller checked the cost) and cuts the picture at its end
// marker. True when the record became complete.
bool try_complete(PictureRecord& record, rs16::Decoder& decoder, bool may_rebuild);

} // namespace tarvi_common::video
