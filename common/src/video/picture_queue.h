#pragma once
// The pictures of the current layer in picture-number order, and which of them the decoder
// can take next.
#include "common/src/video/picture_record.h"
#include "common/src/video/rs16_decoder.h"
#include "common/src/video/shard_layout.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tarvi_common::video {

inline constexpr size_t QUEUE_POSITIONS = 256;
// What the queued records may hold together. One picture's shards never exceed
// 65,535 × SHARD_BYTES (its originals and recovery shards fit 16 bits), so the picture being
// collected always fits, with as much again for those before it; past that the oldest go.
inline constexpr size_t QUEUE_HELD_BYTES = 2 * PICTURE_LIMIT;

struct DecodablePicture {
  std::vector<uint8_t> bytes;
  int64_t first_arrival = 0; // µs since the watch started
  uint32_t number = 0;
  bool key = false;
  bool repaired = false;
};

class PictureQueue {
public:
  // The next picture the decoder can take: a complete key picture, or, once a picture was
  // handed over, a complete picture whose reference was handed over. The pictures before it
  // are dropped.
  std::optional<DecodablePicture> next_decodable();
  // Removes up to k pictures from the front, counting them in the totals.
  void drop_front(size_t k);
  // Drops every picture and forgets what was handed over (a layer switch or a jump).
  void restart();

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  PictureRecord& at(size_t k) { return *records_[k]; }
  const PictureRecord& at(size_t k) const { return *records_[k]; }
  PictureRecord& front() { return *records_.front(); }
  // Appends a placeholder for `picture`.
  PictureRecord& append(uint32_t picture);

  std::optional<uint32_t> last;     // the last picture handed over
  std::optional<uint32_t> given_up; // the newest picture the watching side gave up on
  uint64_t decoded = 0;             // bit k: picture last - k was handed over
  uint64_t expected = 0;            // originals expected over the pictures that left the queue
  uint64_t received = 0;            // of those, received and not resent
  uint64_t gap_peak = 0;            // largest recent inter-arrival gap, µs
  rs16::Decoder decoder;            // kept for every rebuild
  uint64_t rebuilds = 0;            // decoder runs
  size_t rebuild_work_peak = 0;     // the most work bytes one of them was allowed

  // Bytes the records hold; kept up to date by the collector through account().
  size_t held_bytes() const { return held_; }
  void account(ptrdiff_t delta) {
    held_ = static_cast<size_t>(static_cast<ptrdiff_t>(held_) + delta);
  }

private:
  void recycle(std::unique_ptr<PictureRecord> record);

  std::deque<std::unique_ptr<PictureRecord>> records_;
  std::vector<std::unique_ptr<PictureRecord>> spare_; // emptied records for reuse
  size_t held_ = 0;
};

} // namespace tarvi_common::video
