// Client messages from a hostile stream, as the test server reads them.
#include "fuzz/message_stream_fuzz.h"

using namespace tarvi_common::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_message_stream<ClientMessageReader, ClientMessage>(data, size, [](const ClientMessage& m) {
    auto frame = encode_client_message(m);
    auto again = decode_client_body(std::span(*frame).subspan(FRAME_HEADER_BYTES));
    FUZZ_CHECK(again && *again == m);
  });
  return 0;
}
