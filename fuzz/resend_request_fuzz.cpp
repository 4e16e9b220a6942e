#include "common/src/datagram/resend_request.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_resend_request,
                        [](const ResendRequest& r) { return write_resend_request(1, r); });
  return 0;
}
