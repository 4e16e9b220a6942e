#include "common/src/video/rs16_decoder.h"

#include "common/src/video/gf16.h"
#include "common/src/video/rs16_transform.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <numeric>

namespace tarvi_common::video::rs16 {

namespace {
// A buffer grown past this for one large decode is let go at the next reset.
constexpr size_t KEEP_BYTES = 16 << 20;

void release_if_large(std::vector<uint8_t>& v) {
  if (v.capacity() > KEEP_BYTES)
    std::vector<uint8_t>().swap(v);
}
} // namespace

Decoder::Decoder() : Decoder(best_kernels()) {}
Decoder::Decoder(const Kernels& kernels) : kernels_(&kernels) {}

size_t Decoder::original_position(size_t i) const {
  return shape_.rate == Rate::High ? shape_.chunk + i : i;
}

size_t Decoder::recovery_position(size_t j) const {
  return shape_.rate == Rate::High ? j : shape_.chunk + j;
}

tarvi::Result<void> Decoder::reset(size_t originals, size_t recoveries, size_t shard_bytes) {
  ready_ = false;
  decoded_ = false;
  received_ = 0;
  staged_position_.clear();
  release_if_large(staged_);
  release_if_large(work_);
  TRY(shape, shape_for(originals, recoveries, shard_bytes));
  shape_ = shape;
  present_.assign(shape_.chunk + (shape_.rate == Rate::High ? originals : recoveries), 0);
  ready_ = true;
  return {};
}

// High rate: every shard has its place in the transform, which spans next_pow2(chunk +
// originals) positions whatever arrives, so the shard goes straight there. Low rate: the
// originals do too, in the first chunk; the recovery shards are staged, as only those of the
// lowest indices are used and a far one must not widen the buffer.
uint8_t* Decoder::slot_for(size_t position) {
  const size_t stride = shape_.stride;
  if (shape_.rate == Rate::High || position < shape_.chunk) {
    const size_t need =
        (shape_.rate == Rate::High ? next_pow2(shape_.chunk + shape_.originals) : shape_.chunk) *
        stride;
    if (work_.size() < need)
      work_.resize(need);
    return work_.data() + position * stride;
  }
  const size_t at = staged_position_.size() * stride;
  if (staged_.size() < at + stride)
    staged_.resize(std::max(at + stride, 2 * staged_.size()));
  staged_position_.push_back(static_cast<uint32_t>(position));
  return staged_.data() + at;
}

tarvi::Result<void> Decoder::add(size_t position, std::span<const uint8_t> shard) {
  if (!ready_ || decoded_)
    return tarvi::fail("the decoder is not ready for shards");
  if (shard.size() != shape_.shard_bytes)
    return tarvi::fail(fmt::format("a shard of {} bytes where {} were expected", shard.size(),
                                   shape_.shard_bytes));
  if (present_[position])
    return tarvi::fail("the same shard was added twice");
  load_shard(slot_for(position), shard, shape_);
  present_[position] = 1;
  ++received_;
  return {};
}

tarvi::Result<void> Decoder::add_original(size_t index, std::span<const uint8_t> shard) {
  if (!ready_ || index >= shape_.originals)
    return tarvi::fail(fmt::format("original shard {} of {}", index, shape_.originals));
  return add(original_position(index), shard);
}

tarvi::Result<void> Decoder::add_recovery(size_t index, std::span<const uint8_t> shard) {
  if (!ready_ || index >= shape_.recoveries)
    return tarvi::fail(fmt::format("recovery shard {} of {}", index, shape_.recoveries));
  return add(recovery_position(index), shard);
}

void Decoder::build_log_walsh() {
  if (log_walsh_size_ == size_)
    return;
  const auto& log = gf16::tables().log;
  log_walsh_.assign(log.begin(), log.begin() + size_);
  log_walsh_[0] = 0;
  gf16::fwht(log_walsh_.data(), size_);
  log_walsh_size_ = size_;
}

// High rate: every shard is used; the originals end the positions. Low rate: the originals
// that arrived and then the recovery shards of the lowest indices, just enough of them, so that
// shards far out do not widen the transform when nearer ones will do.
void Decoder::choose() {
  const size_t n = shape_.originals, c = shape_.chunk;
  if (shape_.rate == Rate::High) {
    used_ = c + n;
    size_ = next_pow2(used_);
    chosen_.assign(present_.begin(), present_.end());
    chosen_.resize(size_, 0);
    return;
  }
  size_t have = 0;
  for (size_t p = 0; p < n; ++p)
    have += present_[p];
  size_t last = c - 1;
  for (size_t p = c; p < present_.size() && have < n; ++p) {
    if (present_[p]) {
      ++have;
      last = p;
    }
  }
  used_ = last + 1;
  size_ = next_pow2(used_);
  chosen_.assign(present_.begin(), present_.begin() + std::min(used_, present_.size()));
  chosen_.resize(size_, 0);
}

tarvi::Result<void> Decoder::decode() {
  if (!ready_ || decoded_)
    return tarvi::fail("the decoder is not ready to decode");
  if (received_ < shape_.originals)
    return tarvi::fail(
        fmt::format("{} shards cannot restore {} originals", received_, shape_.originals));
  const size_t n = shape_.originals, c = shape_.chunk, stride = shape_.stride;
  bool all_originals = true;
  for (size_t i = 0; i < n && all_originals; ++i)
    all_originals = present_[original_position(i)];
  if (all_originals) {
    decoded_ = true;
    return {};
  }

  // With one original, every recovery shard is a copy of it, in either form of the code.
  if (n == 1) {
    const size_t p = original_position(0);
    if (work_.size() < (p + 1) * stride)
      work_.resize((p + 1) * stride);
    // High rate has one recovery shard, at position 0; low rate stages them.
    const uint8_t* copy = shape_.rate == Rate::High ? work_.data() : staged_.data();
    std::memcpy(work_.data() + p * stride, copy, stride);
    unload_tail(work_.data() + p * stride, shape_);
    decoded_ = true;
    return {};
  }

  choose();
  if (work_.size() < size_ * stride)
    work_.resize(size_ * stride);

  // Which positions are unknown. High rate: missing recovery shards and the positions of the
  // first chunk past the last recovery shard, then missing originals; positions past the
  // originals hold zeros. Low rate: missing originals (the rest of their chunk holds zeros),
  // then every recovery position not in use.
  locator_.assign(size_, 0);
  if (shape_.rate == Rate::High) {
    for (size_t p = 0; p < c + n; ++p)
      locator_[p] = !chosen_[p];
  } else {
    for (size_t p = 0; p < n; ++p)
      locator_[p] = !chosen_[p];
    for (size_t p = c; p < size_; ++p)
      locator_[p] = !chosen_[p];
  }

  // Logarithm of the erasure locator at every position, the erased position's own factor left
  // out: sum over erasures e of log(x + e), an XOR convolution done with the Walsh-Hadamard
  // transform (applied twice it multiplies by size_, undone by 2^16 / size_ modulo 2^16 - 1).
  build_log_walsh();
  gf16::fwht(locator_.data(), size_);
  for (size_t i = 0; i < size_; ++i)
    locator_[i] =
        static_cast<uint16_t>((uint32_t{locator_[i]} * log_walsh_[i]) % gf16::FIELD_MODULUS);
  gf16::fwht(locator_.data(), size_);
  const uint32_t unscale = static_cast<uint32_t>(gf16::FIELD_ORDER / size_);
  for (size_t i = 0; i < size_; ++i)
    locator_[i] = static_cast<uint16_t>((uint32_t{locator_[i]} * unscale) % gf16::FIELD_MODULUS);

  // Every shard in use times the locator at its position: from staging here, in place by the
  // transform as it reaches each block (premultiply_); every other position zero.
  Work w{work_.data(), stride};
  premultiply_.assign(size_, gf16::FIELD_MODULUS);
  for (size_t p = 0; p < size_;) {
    if (chosen_[p]) {
      if (shape_.rate == Rate::High || p < c)
        premultiply_[p] = locator_[p];
      ++p;
      continue;
    }
    size_t q = p + 1;
    while (q < size_ && !chosen_[q])
      ++q;
    std::memset(w.at(p), 0, (q - p) * stride);
    p = q;
  }
  for (size_t k = 0; k < staged_position_.size(); ++k) {
    const size_t p = staged_position_[k];
    if (p < size_ && chosen_[p])
      kernels_->mul(w.at(p), staged_.data() + k * stride, locator_[p], stride);
  }

  ifft(*kernels_, w, size_, used_, 0, nullptr, premultiply_.data());
  const size_t first_original = original_position(0);
  formal_derivative(*kernels_, w, size_);
  // Only the missing originals are wanted.
  wanted_.resize(size_ + 1);
  wanted_[0] = 0;
  for (size_t p = 0; p < size_; ++p) {
    const bool missing = p >= first_original && p < first_original + n && !present_[p];
    wanted_[p + 1] = wanted_[p] + missing;
  }
  fft(*kernels_, w, size_, shape_.rate == Rate::High ? c + n : n, 0, wanted_);

  for (size_t i = 0; i < n; ++i) {
    const size_t p = original_position(i);
    if (present_[p])
      continue;
    kernels_->mul(w.at(p), w.at(p), static_cast<uint16_t>(gf16::FIELD_MODULUS - locator_[p]),
                  stride);
    unload_tail(w.at(p), shape_);
  }
  decoded_ = true;
  return {};
}

std::span<const uint8_t> Decoder::restored(size_t index) const {
  if (!decoded_ || index >= shape_.originals || present_[original_position(index)])
    return {};
  return {work_.data() + original_position(index) * shape_.stride, shape_.shard_bytes};
}

} // namespace tarvi_common::video::rs16
