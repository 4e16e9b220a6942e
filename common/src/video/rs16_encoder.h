#pragma once
// Reed-Solomon encoder over GF(2^16): from `originals` shards of equal, even size computes
// `recoveries` shards such that any `originals` of all the shards give back the originals.
// One encoder is kept and reset for every picture; its buffers grow only when needed.
#include "common/src/video/rs16_kernels.h"
#include "common/src/video/rs16_shape.h"
#include "common/src/video/rs16_transform.h"
#include "platform/src/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvi_common::video::rs16 {

class Encoder {
public:
  Encoder();
  explicit Encoder(const Kernels& kernels);

  tarvi::Result<void> reset(size_t originals, size_t recoveries, size_t shard_bytes);
  // Originals in index order, each exactly shard_bytes long. A shard must stay readable and
  // unchanged until the next call: an even-numbered original is read with the one after it.
  tarvi::Result<void> add_original(std::span<const uint8_t> shard);
  // Computes the recovery shards once every original was added.
  tarvi::Result<void> encode();
  // Recovery shard j (< recoveries) after encode; valid until the next reset.
  std::span<const uint8_t> recovery(size_t j) const;

  const Shape& shape() const { return shape_; }

private:
  // The form reads each pair of originals straight from their shards (ifft_butterfly_from).
  bool pairs() const { return pairs_; }
  tarvi::Result<void> refuse(size_t shard_bytes) const;
  void load(Work w, size_t pos, std::span<const uint8_t> shard, size_t skew);
  void load_pair(uint8_t* x, uint8_t* y, std::span<const uint8_t> even,
                 std::span<const uint8_t> odd, uint16_t log_m) const;
  void pair_last(Work w, size_t count, size_t size, size_t offset) const;
  void finish_high_rate_chunk(bool then_fft);
  void transform_part(Work slot, size_t pos, size_t size, size_t count, size_t offset);
  void xor_shard(uint8_t* dst, std::span<const uint8_t> shard) const;

  const Kernels* kernels_;
  const uint16_t* skew_; // gf16::tables().skew
  bool pairs_;
  Shape shape_;
  std::vector<uint8_t> work_;
  std::span<const uint8_t> held_; // with pairs(), the even original waiting for the next one
  bool fetch_ = false;            // originals are fetched ahead of their first butterfly
  bool hold_even_ = false;        // pairs(), and not the sum of a single recovery shard
  size_t added_ = 0;
  size_t part_step_ = 0; // positions between the parts of a transform done as originals come
  size_t part_done_ = 0; // positions of the current transform whose parts are done
  bool ready_ = false;   // reset succeeded
  bool encoded_ = false;
};

} // namespace tarvi_common::video::rs16
