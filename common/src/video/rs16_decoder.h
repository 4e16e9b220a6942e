#pragma once
// Reed-Solomon decoder of the code of Encoder: given any `originals` of the shards, restores
// the missing originals. One decoder is kept and reset for every picture.
#include "common/src/video/rs16_kernels.h"
#include "common/src/video/rs16_shape.h"
#include "platform/src/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvi_common::video::rs16 {

class Decoder {
public:
  Decoder();
  explicit Decoder(const Kernels& kernels);

  tarvi::Result<void> reset(size_t originals, size_t recoveries, size_t shard_bytes);
  tarvi::Result<void> add_original(size_t index, std::span<const uint8_t> shard);
  tarvi::Result<void> add_recovery(size_t index, std::span<const uint8_t> shard);
  // Restores every original that was not added; needs at least `originals` shards in all.
  tarvi::Result<void> decode();
  // After decode: original `index` when it was restored, empty when it had been added (the
  // decoder works over the added shards in place); valid until the next reset.
  std::span<const uint8_t> restored(size_t index) const;

  const Shape& shape() const { return shape_; }

private:
  size_t original_position(size_t i) const;
  size_t recovery_position(size_t j) const;
  tarvi::Result<void> add(size_t position, std::span<const uint8_t> shard);
  void build_log_walsh();
  // Which shards the transform uses and over how many positions; false when none is needed.
  void choose();

  const Kernels* kernels_;
  Shape shape_;
  // Where an added shard is written in chunk form: its place in work_, or staging.
  uint8_t* slot_for(size_t position);

  // Low rate: the recovery shards as added, in chunk form, with their positions; only laid out
  // at decode time, over as few positions as the shards in use need.
  std::vector<uint8_t> staged_;
  std::vector<uint32_t> staged_position_;
  std::vector<uint8_t> present_; // per position
  std::vector<uint8_t> chosen_;  // per position of the transform: used by this decode
  size_t size_ = 0;              // positions of the transform: a power of two
  size_t used_ = 0;              // positions past this one hold zeros going in
  std::vector<uint8_t> work_;
  std::vector<uint16_t> locator_;     // logarithms of the erasure locator
  std::vector<uint16_t> log_walsh_;   // transform of the logarithms over size_ positions
  std::vector<uint32_t> wanted_;      // missing originals before each position
  std::vector<uint16_t> premultiply_; // locator of the shards the transform multiplies
  size_t log_walsh_size_ = 0;
  size_t received_ = 0;
  bool ready_ = false;
  bool decoded_ = false;
};

} // namespace tarvi_common::video::rs16
