/*
 * Collects the shards of one picture and joins them into its bytes. For each shard the order is
 * shard_fits, then store_shard, which checks nothing itself, then try_complete. ShardStore keeps
 * payloads in arrival order beside a bitmap of the indexes present, so try_complete has to sort
 * them back by index. Once the picture is complete its shards are dropped, only the joined bytes
 * stay, and shard_fits refuses anything further.
 */
#include "common/src/video/picture_record.h"

#include "common/src/video/shard_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarvi_common::video {

namespace {
// Buffers above this are released when a record is emptied rather than kept for reuse.
constexpr size_t KEEP_CAPACITY = 4 << 20;
} // namespace

bool ShardStore::has(uint16_t index) const {
  const size_t word = index / 64;
  return word < present_.size() && (present_[word] >> (index % 64) & 1);
}

// An index put twice would take two slots, so callers check has() first. Growing the buffer may
// move it, which invalidates spans obtained from slot().
void ShardStore::put(uint16_t index, std::span<const uint8_t> payload) {
  const size_t word = index / 64;
  if (present_.size() <= word)
    present_.resize(word + 1, 0);
  present_[word] |= uint64_t{1} << (index % 64);
  const size_t at = bytes_.size();
  bytes_.resize(at + SHARD_BYTES, 0);
  std::memcpy(bytes_.data() + at, payload.data(), std::min(payload.size(), SHARD_BYTES));
  index_of_.push_back(index);
}

std::span<const uint8_t> ShardStore::slot(size_t k) const {
  return {bytes_.data() + k * SHARD_BYTES, SHARD_BYTES};
}

std::span<uint8_t> ShardStore::slot(size_t k) {
  return {bytes_.data() + k * SHARD_BYTES, SHARD_BYTES};
}

// Skips whole words by their bit counts, then clears low bits within the word that holds the
// answer. With 1, 3 and 4 present, from = 2 and k = 2 give 4.
std::optional<uint16_t> ShardStore::nth_present(uint32_t from, size_t k) const {
  if (k == 0)
    return std::nullopt;
  for (size_t word = from / 64; word < present_.size(); ++word) {
    uint64_t bits = present_[word];
    // Only the first word can hold indexes below from; they are masked out.
    if (word == from / 64)
      bits &= ~uint64_t{0} << (from % 64);
    const auto count = static_cast<size_t>(std::popcount(bits));
    if (count < k) {
      k -= count;
      continue;
    }
    for (; k > 1; --k)
      bits &= bits - 1;
    return static_cast<uint16_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
  }
  return std::nullopt;
}

size_t ShardStore::held_bytes() const {
  return bytes_.size();
}

void ShardStore::clear() {
  bytes_.clear();
  index_of_.clear();
  present_.clear();
  if (bytes_.capacity() > KEEP_CAPACITY)
    std::vector<uint8_t>().swap(bytes_);
}

void PictureRecord::reset(uint32_t picture) {
  // The buffers are moved out before the record is overwritten with a default one, then put back,
  // so their capacity survives.
  ShardStore kept = std::move(shards);
  kept.clear();
  std::vector<uint8_t> kept_bytes = std::move(bytes);
  kept_bytes.clear();
  if (kept_bytes.capacity() > KEEP_CAPACITY)
    std::vector<uint8_t>().swap(kept_bytes);
  *this = PictureRecord{};
  number = picture;
  shards = std::move(kept);
  bytes = std::move(kept_bytes);
}

bool shard_fits(const PictureRecord& r, const datagram::ShardHeader& h, size_t m) {
  if (r.complete)
    return false;
  if (!r.placeholder && r.distance != h.distance)
    return false;
  if (h.originals != 0) {
    if (r.originals != 0) {
      if (r.originals != h.originals || r.recoveries != h.recoveries)
        return false;
    } else if (r.shards.slots() > 0 && r.max_index + 1 >= h.originals) {
      // Shards sent before the size was known must all lie below the last original.
      return false;
    }
  } else if (r.originals != 0 && size_t{h.index} + 1 >= r.originals) {
    // A shard without counts was sent before the size was known, so it cannot be the closing
    // original or a recovery shard: with 5 originals, index 3 fits and 4 does not.
    return false;
  }
  if (r.shards.has(h.index))
    return false;
  const bool recovery = h.originals != 0 && h.index >= h.originals;
  if (recovery && r.recovery_length && *r.recovery_length != m)
    return false;
  return true;
}

void store_shard(PictureRecord& r, const datagram::ShardHeader& h, std::span<const uint8_t> payload,
                 int64_t arrival) {
  const bool resent = (h.flags & datagram::SHARD_RESENT) != 0;
  if (r.placeholder)
    r.first_arrival = arrival;
  r.placeholder = false;
  r.last_arrival = arrival;
  r.resent = resent;
  r.time = h.time;
  r.index = h.index;
  r.layer = h.layer;
  r.distance = h.distance;
  // A shard sent early may arrive late with counts 0, which must not wipe the known ones.
  if (h.originals != 0) {
    r.originals = h.originals;
    r.recoveries = h.recoveries;
  }
  r.shards.put(h.index, payload);
  r.max_index = std::max<uint32_t>(r.max_index, h.index);
  const bool recovery = h.originals != 0 && h.index >= h.originals;
  if (!recovery) {
    ++r.originals_received;
    if (resent)
      r.repaired = true;
    else
      ++r.fresh_originals;
    r.original_slots = std::max<uint32_t>(r.original_slots, uint32_t{h.index} + 1);
    // The true length is noted here because the slot pads the payload with zeros.
    if (h.originals != 0 && h.index + 1 == h.originals)
      r.last_length = static_cast<uint16_t>(payload.size());
  } else {
    ++r.recoveries_received;
    if (!r.recovery_length)
      r.recovery_length = static_cast<uint16_t>(payload.size());
  }
}

bool try_complete(PictureRecord& r, rs16::Decoder& decoder, bool may_rebuild) {
  // Any mix will do as long as the total reaches the number of originals: 8 originals and 2
  // recovery shards suffice for 10.
  if (r.complete || r.placeholder || r.originals == 0 ||
      r.originals_received + r.recoveries_received < r.originals)
    return false;
  if (r.originals_received < r.originals && (!may_rebuild || r.rebuild_failed))
    return false;
  const size_t n = r.originals;
  // Where each original sits among the slots; filled from the decoder when rebuilt.
  std::vector<std::span<const uint8_t>> original(n);
  // These spans point into the shard store and hold until it is cleared at the end. A span left
  // empty marks a missing original.
  for (size_t k = 0; k < r.shards.slots(); ++k)
    if (r.shards.index_at(k) < n)
      original[r.shards.index_at(k)] = r.shards.slot(k);

  bool rebuilt = false;
  size_t b = SHARD_BYTES;
  if (r.originals_received < n) {
    if (!r.recovery_length)
      return false;
    r.rebuild_failed = true; // until the picture is cut
    b = *r.recovery_length;
    if (!decoder.reset(n, r.recoveries, b))
      return false;
    for (size_t k = 0; k < r.shards.slots(); ++k) {
      const uint16_t i = r.shards.index_at(k);
      // Cut to the length the code was computed over, which is below SHARD_BYTES for a very small
      // picture.
      const auto payload = r.shards.slot(k).first(b);
      const auto ok =
          i < n ? decoder.add_original(i, payload) : decoder.add_recovery(i - n, payload);
      if (!ok)
        return false;
    }
    if (!decoder.decode())
      return false;
    for (size_t i = 0; i < n; ++i)
      if (original[i].empty())
        original[i] = decoder.restored(i);
    rebuilt = true;
  }

  const size_t last_start = (n - 1) * SHARD_BYTES;
  const bool last_arrived = r.last_length.has_value() && r.shards.has(static_cast<uint16_t>(n - 1));
  // A rebuilt last original has no known length, so all its b bytes are taken, padding included,
  // and the end is searched for below.
  const size_t last_bytes = last_arrived ? *r.last_length : std::min(b, original[n - 1].size());
  std::vector<uint8_t>& out = r.bytes;
  out.resize(last_start + last_bytes);
  for (size_t i = 0; i + 1 < n; ++i)
    std::memcpy(out.data() + i * SHARD_BYTES, original[i].data(), SHARD_BYTES);
  std::memcpy(out.data() + last_start, original[n - 1].data(), last_bytes);

  size_t length;
  if (last_arrived) {
    // An original that arrived itself carries no padding, so the marker must be its very last
    // byte.
    if (last_bytes == 0 || out[last_start + last_bytes - 1] != END_MARKER) {
      out.clear();
      return false;
    }
    length = last_start + last_bytes - 1;
  } else {
    // Steps back over the zero padding to the marker. If the last original is 7, 0, marker, 0,
    // then p stops just after the marker and the picture keeps 7 and 0: a zero before the marker
    // is picture data.
    size_t p = last_start + last_bytes;
    while (p > last_start && out[p - 1] == 0)
      --p;
    if (p == last_start || out[p - 1] != END_MARKER) {
      out.clear();
      return false;
    }
    length = p - 1;
  }
  out.resize(length);
  // Safe only now that everything has been copied, as the spans in original point into this store.
  r.shards.clear();
  r.complete = true;
  r.rebuild_failed = false;
  if (rebuilt)
    r.repaired = true;
  return true;
}

} // namespace tarvi_common::video
