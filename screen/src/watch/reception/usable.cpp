/*
 * Judges from the queue's decode history and the distances between pictures which queued pictures
 * can still be decoded. usable_pictures walks from oldest to newest, so each answer can build on
 * earlier ones.
 */
#include "screen/src/watch/reception/usable.h"

namespace tarvi_screen::watch::reception {

using tarvi_common::video::PictureQueue;
using tarvi_common::video::PictureRecord;

bool was_decoded(const PictureQueue& q, uint32_t reference) {
  if (!q.last)
    return false;
  // Bit 0 stands for the last decoded picture: with last 100, reference 98 tests bit 2. A
  // reference newer than last wraps to a huge value and fails the range check.
  const uint32_t back = *q.last - reference;
  return back <= 63 && (q.decoded >> back & 1) != 0;
}

bool after_given_up(const PictureQueue& q, uint32_t number) {
  // The signed difference survives wrap-around: 2 comes after 4294967295, by 3.
  return !q.given_up || static_cast<int32_t>(number - *q.given_up) > 0;
}

std::vector<bool> usable_pictures(const PictureQueue& q) {
  const bool has_decoded = q.last.has_value();
  std::vector<bool> usable(q.size(), false);
  if (q.empty())
    return usable;
  const uint32_t oldest = q.at(0).number;
  for (size_t k = 0; k < q.size(); ++k) {
    const PictureRecord& r = q.at(k);
    bool passes;
    if (r.placeholder) {
      passes = has_decoded && (k == 0 || usable[k - 1]);
    } else if (r.distance == 0) {
      passes = true;
    } else if (!has_decoded) {
      passes = false;
    } else {
      const uint32_t reference = r.number - r.distance;
      // Used as a queue position, so numbers must run without gaps. With oldest 10, reference 11
      // is position 1; a reference before 10 wraps and fails index < k.
      const uint32_t index = reference - oldest;
      passes = was_decoded(q, reference) || (index < k && usable[index]);
    }
    usable[k] = passes && (r.complete || after_given_up(q, r.number));
  }
  return usable;
}

} // namespace tarvi_screen::watch::reception
