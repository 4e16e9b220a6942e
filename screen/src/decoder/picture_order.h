#pragma once
// The picture order count of a picture from its LSB and the previous picture's count.
#include <cstdint>

namespace tarvi_screen::decoder {

// IRAP pictures count from their LSB; others move from `previous` by the nearer way round the
// LSB range, half of it going forwards. Counts wrap at 32 bits instead of overflowing.
int32_t picture_order_count(bool irap, uint32_t poc_lsb, int32_t previous,
                            uint32_t log2_max_poc_lsb);

} // namespace tarvi_screen::decoder
