#include "common/src/datagram/share_timing_datagram.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_datagram_reader(data, size, read_share_timing_datagram,
                        [](const ShareTiming& t) { return write_share_timing_datagram(1, t); });
  return 0;
}
