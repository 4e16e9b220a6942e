// Client messages as the test server reads them, with the same round-trip check.
#include "common/src/wire/message_reader.h"
#include "fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace tarvi_common::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClientMessageReader reader;
  reader.push(std::span(data, size));
  reader.push_end();
  while (true) {
    auto outcome = reader.next_message();
    auto* message = std::get_if<ClientMessage>(&outcome);
    if (!message)
      break;
    auto frame = encode_client_message(*message);
    auto again = decode_client_body(std::span(*frame).subspan(FRAME_HEADER_BYTES));
    FUZZ_CHECK(again && *again == *message);
  }
  return 0;
}
