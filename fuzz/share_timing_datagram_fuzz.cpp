/*
 * Tests the share timing datagram by reading arbitrary bytes and by writing two chosen numbers
 * that must read back equal.
 */
#include "common/src/datagram/share_timing_datagram.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader returns a bare ShareTiming, so the fixed 1 plays no part in the comparison below.
  const auto rewrite = [](const ShareTiming& t) { return write_share_timing_datagram(1, t); };
  check_read_value(exact_copy(data, size), read_share_timing_datagram, rewrite);

  FuzzedDataProvider fdp(data, size);
  const ShareTiming made{fdp.ConsumeIntegral<uint32_t>(), fdp.ConsumeIntegral<uint32_t>()};
  auto read = read_share_timing_datagram(rewrite(made));
  FUZZ_CHECK(read && *read == made);
  return 0;
}
