#include "common/src/video/rs16_decoder.h"

#include "common/src/video/gf16.h"
#include "common/src/video/rs16_transform.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace tarvi_common::video::rs16 {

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
  TRY(shape, shape_for(originals, recoveries, shard_bytes));
  shape_ = shape;
  const size_t used = shape_.chunk + (shape_.rate == Rate::High ? originals : recoveries);
  size_ = next_pow2(used);
  const size_t bytes = size_ * shape_.stride;
  if (work_.size() < bytes)
    work_.resize(bytes);
  present_.assign(size_, 0);
  ready_ = true;
  return {};
}

tarvi::Result<void> Decoder::add(size_t position, std::span<const uint8_t> shard) {
  if (!ready_ || decoded_)
    return tarvi::fail("the decoder is not ready for shards");
  if (shard.size() != shape_.shard_bytes)
    return tarvi::fail(fmt::format("a shard of {} bytes where {} were expected", shard.size(),
                                   shape_.shard_bytes));
  if (present_[position])
    return tarvi::fail("the same shard was added twice");
  load_shard(work_.data() + position * shape_.stride, shard, shape_);
  present_[position] = 1;
  ++received_;
  return {};
}

tarvi::Result<void> Decoder::add_original(size_t index, std::span<const uint8_t> shard) {
  if (index >= shape_.originals)
    return tarvi::fail(fmt::format("original shard {} of {}", index, shape_.originals));
  return add(original_position(index), shard);
}

tarvi::Result<void> Decoder::add_recovery(size_t index, std::span<const uint8_t> shard) {
  if (index >= shape_.recoveries)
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

tarvi::Result<void> Decoder::decode() {
  if (!ready_ || decoded_)
    return tarvi::fail("the decoder is not ready to decode");
  if (received_ < shape_.originals)
    return tarvi::fail(
        fmt::format("{} shards cannot restore {} originals", received_, shape_.originals));
  const size_t n = shape_.originals, r = shape_.recoveries, c = shape_.chunk;
  bool all_originals = true;
  for (size_t i = 0; i < n && all_originals; ++i)
    all_originals = present_[original_position(i)];
  if (all_originals) {
    decoded_ = true;
    return {};
  }

  // Which positions are unknown. High rate: missing recovery shards and the positions of the
  // first chunk past the last recovery shard, then missing originals; positions past the
  // originals hold zeros. Low rate: missing originals (the rest of their chunk holds zeros),
  // then missing recovery shards and every position past them.
  locator_.assign(size_, 0);
  if (shape_.rate == Rate::High) {
    for (size_t p = 0; p < c + n; ++p)
      locator_[p] = !present_[p];
  } else {
    for (size_t p = 0; p < n; ++p)
      locator_[p] = !present_[p];
    for (size_t p = c; p < size_; ++p)
      locator_[p] = !present_[p];
  }

  // Logarithm of the erasure locator at every position, the erased position's own factor left
  // out: sum over erasures e of log(x + e), an XOR convolution done with the Walsh-Hadamard
  // transform (applied twice it multiplies by size_, undone by 2^16 / size_ modulo 2^16 - 1).
  build_log_walsh();
  gf16::fwht(locator_.data(), size_);
  for (size_t i = 0; i < size_; ++i)
    locator_[i] = static_cast<uint16_t>((uint32_t{locator_[i]} * log_walsh_[i]) % gf16::kModulus);
  gf16::fwht(locator_.data(), size_);
  const uint32_t unscale = static_cast<uint32_t>(gf16::kOrder / size_);
  for (size_t i = 0; i < size_; ++i)
    locator_[i] = static_cast<uint16_t>((uint32_t{locator_[i]} * unscale) % gf16::kModulus);

  Work w{work_.data(), shape_.stride};
  const size_t used = shape_.rate == Rate::High ? c + n : c + r;
  for (size_t p = 0; p < size_; ++p) {
    if (p < used && present_[p])
      kernels_->mul(w.at(p), w.at(p), locator_[p], shape_.stride);
    else
      std::memset(w.at(p), 0, shape_.stride);
  }

  ifft(*kernels_, w, size_, used, 0);
  formal_derivative(*kernels_, w, size_);
  const size_t wanted = shape_.rate == Rate::High ? c + n : n;
  fft(*kernels_, w, size_, wanted, 0);

  for (size_t i = 0; i < n; ++i) {
    const size_t p = original_position(i);
    if (present_[p])
      continue;
    kernels_->mul(w.at(p), w.at(p), static_cast<uint16_t>(gf16::kModulus - locator_[p]),
                  shape_.stride);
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
