// Server messages from a hostile stream, as the client reads them.
#include "fuzz/message_stream_fuzz.h"

using namespace tarvi_common::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_message_stream<MessageReader, ServerMessage>(data, size, [](const ServerMessage& m) {
    auto frame = encode_server_message(m);
    auto again = decode_server_body(std::span(*frame).subspan(FRAME_HEADER_BYTES));
    FUZZ_CHECK(again && *again == m);
  });
  return 0;
}
