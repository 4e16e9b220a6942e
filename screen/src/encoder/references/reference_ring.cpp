/*
 * Keeps the pictures coded since the last key picture and answers two questions from them: how far
 * back the newest usable reference lies, and what a lost range requires. Planning changes nothing;
 * the caller marks entries unusable, which later distances then skip. Numbers must be pushed in
 * coding order, since both searches rely on it.
 */
#include "screen/src/encoder/references/reference_ring.h"

#include "screen/src/encoder/references/picture_numbers.h"

#include <algorithm>

namespace tarvi_screen::encoder {

void ReferenceRing::push(uint32_t number, bool key) {
  if (key) {
    entries_.clear();
    key_ = number;
  } else if (entries_.size() >= REFERENCE_RING_ENTRIES) {
    entries_.pop_front();
  }
  entries_.push_back({number, true});
}

uint8_t ReferenceRing::distance(uint32_t number) const {
  // The unsigned difference survives the wrap: picture 2 after entry 0xFFFFFFFF gives 3.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->usable)
      return static_cast<uint8_t>(std::min<uint32_t>(number - it->number, 255));
  return 0;
}

InvalidationPlan ReferenceRing::plan_invalidation(uint32_t first, uint32_t last) const {
  if (entries_.empty() || !key_)
    return InvalidationPlan::key_picture();
  if (later(first, last))
    return InvalidationPlan::key_picture();
  if (later(last, entries_.back().number))
    return InvalidationPlan::key_picture();
  if (later(*key_, last))
    return InvalidationPlan::nothing();
  const uint32_t oldest = entries_.front().number;
  // Part of the range has already left the ring, so its entries can't be found. When the oldest
  // entry is the key picture, nothing since the key is missing: with key 100, the range 90 to 105
  // is still searched and gives index 0.
  if (later(oldest, first) && oldest != *key_)
    return InvalidationPlan::key_picture();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.usable && !later(first, e.number) && !later(e.number, last))
      return InvalidationPlan::from(i);
  }
  return InvalidationPlan::nothing();
}

} // namespace tarvi_screen::encoder
