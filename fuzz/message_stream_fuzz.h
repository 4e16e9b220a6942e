#pragma once
// A message reader fed a hostile stream: every message it gives survives a round trip, and the
// messages and the way the stream ends are the same however the stream is cut into chunks.
#include "common/src/wire/message_reader.h"
#include "fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

template <typename Message> struct ReadStream {
  std::vector<Message> messages;
  size_t end_kind = 0; // the outcome's index that stopped the reading
  tarvi_common::wire::WireError error;
  bool operator==(const ReadStream&) const = default;
};

// Reads `input` pushed in chunks of the sizes `next_chunk()` gives (at least 1 each).
template <typename Reader, typename Message, typename NextChunk, typename RoundTrip>
ReadStream<Message> read_stream(std::span<const uint8_t> input, NextChunk next_chunk,
                                RoundTrip round_trip) {
  using namespace tarvi_common::wire;
  ReadStream<Message> out;
  Reader reader;
  size_t pos = 0;
  bool ended = false;
  for (;;) {
    auto outcome = reader.next_message();
    if (auto* message = std::get_if<Message>(&outcome)) {
      round_trip(*message);
      out.messages.push_back(std::move(*message));
      continue;
    }
    if (!std::holds_alternative<NeedMore>(outcome)) {
      out.end_kind = outcome.index();
      if (auto* error = std::get_if<WireError>(&outcome))
        out.error = *error;
      return out;
    }
    FUZZ_CHECK(!ended);
    if (pos == input.size()) {
      reader.push_end();
      ended = true;
      continue;
    }
    const size_t n = std::min(next_chunk(), input.size() - pos);
    // Each chunk in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> chunk(input.begin() + pos, input.begin() + pos + n);
    reader.push(chunk);
    pos += n;
  }
}

// The first two bytes seed the chunk sizes (1 to 16 bytes, so that frames split at every place
// over the run); the rest is the stream, read whole and in the seeded chunks.
template <typename Reader, typename Message, typename RoundTrip>
void check_message_stream(const uint8_t* data, size_t size, RoundTrip round_trip) {
  if (size < 2)
    return;
  uint32_t state = (data[0] | data[1] << 8) * 2654435761u + 1;
  std::span<const uint8_t> input(data + 2, size - 2);
  auto whole = read_stream<Reader, Message>(
      input, [] { return SIZE_MAX; }, round_trip);
  auto cut = read_stream<Reader, Message>(
      input,
      [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return size_t{1} + state % 16;
      },
      round_trip);
  FUZZ_CHECK(cut == whole);
}
