/*
 * Extends a picture's few order bits to a full count by taking the matching value nearest the
 * previous count.
 */
#include "screen/src/decoder/picture_order.h"

namespace tarvi_screen::decoder {

int32_t picture_order_count(bool irap, uint32_t poc_lsb, int32_t previous,
                            uint32_t log2_max_poc_lsb) {
  if (irap)
    return static_cast<int32_t>(poc_lsb);
  int64_t range = int64_t{1} << log2_max_poc_lsb;
  int64_t d = (int64_t{poc_lsb} - previous) % range;
  if (d < 0)
    d += range;
  // With a range of 16, previous 14 and LSB 2, d is 4 and the count 18; previous 18 and LSB 14
  // give d = 12, so 18 - 4 = 14.
  int64_t count = previous + (d <= range / 2 ? d : d - range);
  return static_cast<int32_t>(static_cast<uint32_t>(count));
}

} // namespace tarvi_screen::decoder
