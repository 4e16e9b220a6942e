// Server messages from a hostile stream. The first byte picks the chunk size, so frames also
// arrive split at every possible place. Every decoded message must survive a round trip.
#include "common/src/wire/message_reader.h"
#include "fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace tarvi_common::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const size_t chunk = data[0] % 17 + 1;
  std::span<const uint8_t> input(data + 1, size - 1);

  MessageReader reader;
  size_t pos = 0;
  bool ended = false;
  while (true) {
    auto outcome = reader.next_message();
    if (auto* message = std::get_if<ServerMessage>(&outcome)) {
      auto frame = encode_server_message(*message);
      auto again = decode_server_body(std::span(*frame).subspan(FRAME_HEADER_BYTES));
      FUZZ_CHECK(again && *again == *message);
      continue;
    }
    if (!std::holds_alternative<NeedMore>(outcome))
      break; // the end or an error: the session stops reading here
    FUZZ_CHECK(!ended);
    if (pos == input.size()) {
      reader.push_end();
      ended = true;
      continue;
    }
    const size_t n = std::min(chunk, input.size() - pos);
    reader.push(input.subspan(pos, n));
    pos += n;
  }
  return 0;
}
