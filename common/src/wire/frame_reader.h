#pragma once
// Cuts frames out of the bytes of a stream. It owns no stream: the caller appends each chunk as
// soon as it arrives (so an abandoned wait loses nothing) and asks for the next frame.
#include "common/src/wire/frame.h"
#include "common/src/wire/wire_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tarvi_common::wire {

// More bytes are needed before anything can be said.
struct NeedMore {
  bool operator==(const NeedMore&) const = default;
};
// The stream ended cleanly, between two frames.
struct StreamEnd {
  bool operator==(const StreamEnd&) const = default;
};

class FrameReader {
public:
  // One whole body, valid until the next call on the reader.
  using Outcome = std::variant<NeedMore, std::span<const uint8_t>, StreamEnd, WireError>;

  explicit FrameReader(uint32_t limit = MESSAGE_LIMIT) : limit_(limit) {}

  void push(std::span<const uint8_t> chunk);
  // The stream reported its end; no chunk follows.
  void push_end() { ended_ = true; }
  // Reading the stream failed with the transport's description; no chunk follows. Frames that
  // are already complete are still handed out first.
  void push_error(std::string description) { read_error_ = std::move(description); }

  // The next body, or what stands in its way. A body is removed from the buffer before it is
  // returned, so a caller's decoding failure does not desynchronise the framing. A frame above
  // the limit is refused as soon as its length is known, and nothing is consumed.
  Outcome next();

  size_t buffered() const { return buffer_.size() - start_; }

private:
  uint32_t limit_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0; // bytes before it were consumed
  bool ended_ = false;
  std::optional<std::string> read_error_;
};

} // namespace tarvi_common::wire
