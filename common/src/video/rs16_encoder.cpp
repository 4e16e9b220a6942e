#include "common/src/video/rs16_encoder.h"

#include "common/src/video/gf16.h"
#include "common/src/video/rs16_transform.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace tarvi_common::video::rs16 {

namespace {

// Originals this large in all come from memory rather than a near cache, and the first butterfly,
// which reads them straight from their shards, would wait for their lines a few at a time.
constexpr size_t FETCH_ORIGINALS_BYTES = 512 << 10;

// Asks for the lines of the two shards that follow this one where they usually lie, in the same
// picture right after it, so that they are near by the time they come. Only a hint: a prefetch
// of memory that is not there does nothing.
void fetch_after(std::span<const uint8_t> shard) {
  const uint8_t* end = shard.data() + shard.size();
  for (size_t i = 0; i < 2 * shard.size(); i += CHUNK_BYTES)
    __builtin_prefetch(end + i);
}

} // namespace

Encoder::Encoder() : Encoder(best_kernels()) {}
Encoder::Encoder(const Kernels& kernels)
    : kernels_(&kernels), skew_(gf16::tables().skew.data()),
      pairs_(kernels.ifft_butterfly_from != nullptr) {}

tarvi::Result<void> Encoder::reset(size_t originals, size_t recoveries, size_t shard_bytes) {
  ready_ = false;
  encoded_ = false;
  added_ = 0;
  held_ = {};
  TRY(shape, shape_for(originals, recoveries, shard_bytes));
  shape_ = shape;
  // High rate: the running sum of the originals' coefficients in the first chunk and the
  // chunk being added in the second. Low rate: one chunk of originals, then as many chunks as
  // the recovery shards fill.
  const size_t positions = shape_.rate == Rate::High
                               ? 2 * shape_.chunk
                               : (recoveries + shape_.chunk - 1) / shape_.chunk * shape_.chunk;
  const size_t bytes = positions * shape_.stride;
  if (work_.size() < bytes)
    work_.resize(bytes);
  part_step_ = pairs() ? ifft_part_step(shape_.chunk, shape_.stride, true) : shape_.chunk;
  part_done_ = 0;
  fetch_ = pairs() && originals * shard_bytes >= FETCH_ORIGINALS_BYTES;
  hold_even_ = pairs() && !(shape_.rate == Rate::High && shape_.chunk == 1);
  ready_ = true;
  return {};
}

// The first layer's butterfly of an odd original with the even one before it (at x), both taken
// from their shards: `even` is the one held back by load. `log_m` is that butterfly's factor.
void Encoder::load_pair(uint8_t* x, uint8_t* y, std::span<const uint8_t> even,
                        std::span<const uint8_t> odd, uint16_t log_m) const {
  if (log_m == gf16::FIELD_MODULUS) { // the factor 0: only the sum
    load_shard(x, even, shape_);
    load_shard(y, odd, shape_);
    kernels_->xor_into(y, x, shape_.stride);
    return;
  }
  // The partial tails are put in chunk form where they belong and read from there.
  const size_t whole = shape_.shard_bytes / CHUNK_BYTES * CHUNK_BYTES;
  const bool tail = whole != shape_.stride;
  if (tail) {
    load_tail(x, even, shape_);
    load_tail(y, odd, shape_);
  }
  kernels_->ifft_butterfly_from(x, y, even.data(), odd.data(), tail ? x + whole : nullptr,
                                tail ? y + whole : nullptr, log_m, shape_.stride);
}

// With pairs(), an odd count of originals in a transform of `size` positions leaves the last
// original's butterfly, with the zero after it.
void Encoder::pair_last(Work w, size_t count, size_t size, size_t offset) const {
  if (!pairs() || count % 2 == 0 || count >= size)
    return;
  const uint16_t log_m = skew_[offset + count - 1];
  if (log_m == gf16::FIELD_MODULUS)
    std::memcpy(w.at(count), w.at(count - 1), shape_.stride);
  else
    kernels_->ifft_butterfly(w.at(count - 1), w.at(count), log_m, shape_.stride);
}

// With then_fft, the recovery shards' transform follows, its first pass joined to the last one of
// this chunk's (the pairs() forms leave the last chunk for encode for that).
void Encoder::finish_high_rate_chunk(bool then_fft) {
  // The chunk that ends with original added_ - 1 sits at positions [m, 2m) for every chunk but
  // the first, whose coefficients stay in [0, m) and start the sum.
  const size_t m = shape_.chunk;
  const size_t first = (added_ - 1) & ~(m - 1);
  const size_t count = added_ - first;
  Work w{work_.data(), shape_.stride};
  Work slot = first == 0 ? w : Work{w.at(m), shape_.stride};
  std::memset(slot.at(count), 0, (m - count) * shape_.stride);
  pair_last(slot, count, m, m + first);
  uint8_t* sum = first == 0 ? nullptr : w.at(0);
  if (then_fft)
    ifft_fft(*kernels_, slot, m, count, m + first, sum, pairs(), part_done_, shape_.recoveries, 0);
  else
    ifft(*kernels_, slot, m, count, m + first, sum, nullptr, pairs(), part_done_);
  part_done_ = 0;
}

// After the original at position pos of a transform of `size` at `offset` (in slot), of `count`
// originals in all: the blocks its arrival completes are transformed while they are in the cache.
void Encoder::transform_part(Work slot, size_t pos, size_t size, size_t count, size_t offset) {
  const size_t ready = pos + 1;
  if (ready % part_step_ != 0 || ready >= count)
    return;
  ifft_part(*kernels_, slot, size, count, offset, pairs(), part_done_, ready);
  part_done_ = ready;
}

// dst ^= shard, byte for byte: the one recovery shard is the sum of the originals, and a sum
// needs no chunk form.
void Encoder::xor_shard(uint8_t* dst, std::span<const uint8_t> shard) const {
  const size_t whole = shard.size() / CHUNK_BYTES * CHUNK_BYTES;
  kernels_->xor_into(dst, shard.data(), whole);
  size_t i = whole;
  for (; i + 8 <= shard.size(); i += 8) {
    uint64_t a, b;
    std::memcpy(&a, dst + i, 8);
    std::memcpy(&b, shard.data() + i, 8);
    a ^= b;
    std::memcpy(dst + i, &a, 8);
  }
  for (; i < shard.size(); ++i)
    dst[i] ^= shard[i];
}

// An original into position pos of w, whose skew index is `skew`: copied, or with pairs() the
// odd ones joined to the even one before them, which waits for them uncopied (unless it is the
// last original, which has no partner to wait for).
void Encoder::load(Work w, size_t pos, std::span<const uint8_t> shard, size_t skew) {
  if (!pairs()) {
    load_shard(w.at(pos), shard, shape_);
  } else if (pos % 2 == 1) {
    if (fetch_)
      fetch_after(shard);
    load_pair(w.at(pos - 1), w.at(pos), held_, shard, skew_[skew - 1]);
  } else if (added_ + 1 == shape_.originals) {
    load_shard(w.at(pos), shard, shape_);
  } else {
    held_ = shard;
  }
}

tarvi::Result<void> Encoder::refuse(size_t shard_bytes) const {
  if (!ready_ || encoded_)
    return tarvi::fail("the encoder is not ready for originals");
  if (added_ >= shape_.originals)
    return tarvi::fail("too many original shards");
  return tarvi::fail(fmt::format("an original shard of {} bytes where {} were expected",
                                 shard_bytes, shape_.shard_bytes));
}

tarvi::Result<void> Encoder::add_original(std::span<const uint8_t> shard) {
  if (!ready_ || encoded_ || added_ >= shape_.originals || shard.size() != shape_.shard_bytes)
      [[unlikely]]
    return refuse(shard.size());
  // With pairs(), an even original only waits for the one after it: no part of a transform ends
  // with it (parts, and chunks of two or more, end on even counts). Small shapes take much of
  // their time in these calls, so this one is kept short.
  if (hold_even_ && (added_ & 1) == 0 && added_ + 1 != shape_.originals) {
    held_ = shard;
    ++added_;
    return {};
  }
  Work w{work_.data(), shape_.stride};
  if (shape_.rate == Rate::High && shape_.chunk == 1) {
    // One recovery shard: the sum of the originals, each its own one-position transform.
    if (added_++ == 0)
      std::memcpy(w.at(0), shard.data(), shard.size());
    else
      xor_shard(w.at(0), shard);
  } else if (shape_.rate == Rate::High) {
    // The transform of a chunk of originals is at offset m + (its first original).
    const size_t m = shape_.chunk;
    const size_t in_chunk = added_ & (m - 1);
    const size_t pos = added_ < m ? added_ : m + in_chunk;
    const size_t first = added_ - in_chunk;
    load(w, pos, shard, m + added_);
    ++added_;
    if (in_chunk == m - 1 && !(pairs() && added_ == shape_.originals))
      finish_high_rate_chunk(false);
    else
      transform_part(first == 0 ? w : Work{w.at(m), shape_.stride}, in_chunk, m,
                     std::min(m, shape_.originals - first), m + first);
  } else {
    load(w, added_, shard, added_);
    transform_part(w, added_, shape_.chunk, shape_.originals, 0);
    ++added_;
  }
  return {};
}

tarvi::Result<void> Encoder::encode() {
  if (!ready_ || encoded_ || added_ != shape_.originals)
    return tarvi::fail(fmt::format("the encoder has {} of {} originals", added_, shape_.originals));
  Work w{work_.data(), shape_.stride};
  const size_t c = shape_.chunk;
  if (shape_.rate == Rate::High) {
    // Chunks are powers of two; with one position the sum is already the recovery shard.
    if (c > 1 && pairs()) {
      finish_high_rate_chunk(true);
    } else {
      if ((added_ & (c - 1)) != 0)
        finish_high_rate_chunk(false);
      if (c > 1)
        fft(*kernels_, w, c, shape_.recoveries, 0);
    }
  } else if (pairs() && shape_.recoveries <= c) {
    std::memset(w.at(shape_.originals), 0, (c - shape_.originals) * shape_.stride);
    pair_last(w, shape_.originals, c, 0);
    ifft_fft(*kernels_, w, c, shape_.originals, 0, nullptr, pairs(), part_done_, shape_.recoveries,
             c);
  } else {
    std::memset(w.at(shape_.originals), 0, (c - shape_.originals) * shape_.stride);
    pair_last(w, shape_.originals, c, 0);
    ifft(*kernels_, w, c, shape_.originals, 0, nullptr, nullptr, pairs(), part_done_);
    // Recovery chunk k holds the values at positions (k + 1) * c onwards.
    for (size_t start = c; start < shape_.recoveries; start += c)
      std::memcpy(w.at(start), w.at(0), c * shape_.stride);
    for (size_t start = 0; start < shape_.recoveries; start += c)
      fft(*kernels_, Work{w.at(start), shape_.stride}, c, std::min(c, shape_.recoveries - start),
          start + c);
  }
  if (c > 1 || shape_.rate == Rate::Low)
    for (size_t j = 0; j < shape_.recoveries; ++j)
      unload_tail(w.at(j), shape_);
  encoded_ = true;
  return {};
}

std::span<const uint8_t> Encoder::recovery(size_t j) const {
  if (!encoded_ || j >= shape_.recoveries)
    return {};
  return {work_.data() + j * shape_.stride, shape_.shard_bytes};
}

} // namespace tarvi_common::video::rs16
