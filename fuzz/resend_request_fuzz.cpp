/*
 * Gives the resend request reader arbitrary bytes, then a request built from the same input, which
 * must come back equal after being written and read.
 */
#include "common/src/datagram/resend_request.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto rewrite = [](const ResendRequest& r) { return write_resend_request(1, r); };
  check_read_value(exact_copy(data, size), read_resend_request, rewrite);

  FuzzedDataProvider fdp(data, size);
  ResendRequest made;
  made.sharer = fdp.ConsumeIntegral<uint16_t>();
  made.layer = fdp.ConsumeIntegral<uint8_t>();
  made.picture = fdp.ConsumeIntegral<uint32_t>();
  // Once the input runs out, the provider gives the lowest value, so empty input still tests a
  // request without ranges.
  made.ranges.resize(fdp.ConsumeIntegralInRange<size_t>(0, 64));
  // Pairs are unordered: {9, 4} must survive too.
  for (auto& range : made.ranges)
    range = {fdp.ConsumeIntegral<uint16_t>(), fdp.ConsumeIntegral<uint16_t>()};
  auto read = read_resend_request(rewrite(made));
  FUZZ_CHECK(read && *read == made);
  return 0;
}
