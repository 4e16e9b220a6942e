/*
 * Keeps picture records in the order appended, hands the decoder the first usable one and reuses
 * emptied records. Whichever way a record leaves, its originals are added to the totals and
 * recycle takes its bytes off held_. last and decoded remember which recent pictures were handed
 * over, which decides whether a dependent picture can be decoded.
 */
#include "common/src/video/picture_queue.h"

namespace tarvi_common::video {

namespace {
constexpr size_t SPARE_RECORDS = 8;
}

PictureRecord& PictureQueue::append(uint32_t picture) {
  std::unique_ptr<PictureRecord> r;
  if (!spare_.empty()) {
    r = std::move(spare_.back());
    spare_.pop_back();
  } else {
    r = std::make_unique<PictureRecord>();
  }
  r->reset(picture);
  records_.push_back(std::move(r));
  return *records_.back();
}

void PictureQueue::recycle(std::unique_ptr<PictureRecord> r) {
  // Must come before reset, which empties the record.
  held_ -= r->held_bytes();
  if (spare_.size() < SPARE_RECORDS) {
    r->reset(0);
    spare_.push_back(std::move(r));
  }
}

void PictureQueue::drop_front(size_t k) {
  for (; k > 0 && !records_.empty(); --k) {
    auto r = std::move(records_.front());
    records_.pop_front();
    expected += r->expected();
    received += r->fresh_originals;
    recycle(std::move(r));
  }
}

void PictureQueue::restart() {
  drop_front(records_.size());
  last.reset();
  decoded = 0;
  given_up.reset();
}

std::optional<DecodablePicture> PictureQueue::next_decodable() {
  for (size_t k = 0; k < records_.size(); ++k) {
    const PictureRecord& r = *records_[k];
    if (!r.complete || r.placeholder)
      continue;
    bool ok = r.distance == 0;
    if (!ok && last) {
      // With last = 100, picture 103 at distance 3 gives shift 0. A reference newer than last
      // wraps to a huge shift and is refused.
      const uint32_t shift = *last - (r.number - r.distance);
      ok = shift <= 63 && (decoded >> shift & 1);
    }
    if (!ok)
      continue;
    drop_front(k);
    auto taken = std::move(records_.front());
    records_.pop_front();
    expected += taken->expected();
    received += taken->fresh_originals;
    const uint32_t shift = last ? taken->number - *last : 0;
    // Going from 100 to 103 shifts by 3, leaving 101 and 102 marked as not handed over.
    decoded = shift < 64 ? (decoded << shift) | 1 : 1;
    last = taken->number;
    // Decays by 1/512 rounded up, so it does reach 0.
    gap_peak -= (gap_peak + 511) / 512;
    DecodablePicture out;
    out.bytes = std::move(taken->bytes);
    taken->bytes = {};
    held_ -= out.bytes.size(); // recycle() takes off the rest
    out.first_arrival = taken->first_arrival;
    out.number = taken->number;
    out.key = taken->distance == 0;
    out.repaired = taken->repaired;
    recycle(std::move(taken));
    return out;
  }
  return std::nullopt;
}

} // namespace tarvi_common::video
