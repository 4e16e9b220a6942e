/*
 * Holds the stream's unread bytes in one buffer behind the cursor start_: push appends at the
 * back, and next reads a length at the cursor and steps over the whole frame.
 */
#include "common/src/wire/frame_reader.h"

namespace tarvi_common::wire {

void FrameReader::push(std::span<const uint8_t> chunk) {
  // Drop consumed bytes before growing, so the buffer stays near one frame and a chunk.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= buffer_.size() / 2)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

FrameReader::Outcome FrameReader::next() {
  const size_t available = buffered();
  if (available >= FRAME_HEADER_BYTES) {
    const uint8_t* p = buffer_.data() + start_;
    const uint32_t length = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    if (length > limit_)
      return WireError::too_long(length);
    // A partial frame leaves start_ alone, so the next call reads the same header again.
    if (available - FRAME_HEADER_BYTES >= length) {
      std::span<const uint8_t> body(p + FRAME_HEADER_BYTES, length);
      start_ += FRAME_HEADER_BYTES + length;
      return body;
    }
  }
  if (read_error_)
    return WireError::read(*read_error_);
  if (!ended_)
    return NeedMore{};
  if (available == 0)
    return StreamEnd{};
  // The stream ended inside a header or body, for example with two bytes left over.
  return WireError::truncated();
}

} // namespace tarvi_common::wire
