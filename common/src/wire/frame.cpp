#include "common/src/wire/frame.h"

#include <cstdio>
#include <cstdlib>

namespace tarvi_common::wire {

SharedBytes seal_frame(std::vector<uint8_t>&& buffer) {
  const uint64_t n = buffer.size() - FRAME_HEADER_BYTES;
  if (n > UINT32_MAX) {
    // No message built by this program comes near: it is a programming error.
    std::fputs("messages are far shorter than 4 GiB\n", stderr);
    std::abort();
  }
  for (size_t i = 0; i < FRAME_HEADER_BYTES; ++i)
    buffer[i] = static_cast<uint8_t>(n >> (8 * i));
  return std::make_shared<const std::vector<uint8_t>>(std::move(buffer));
}

} // namespace tarvi_common::wire
