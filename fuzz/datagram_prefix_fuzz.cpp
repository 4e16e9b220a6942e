// The prefix every datagram starts with: exactly the known kinds are read, and a prefix read
// and written again is the input's first three bytes.
#include "common/src/datagram/datagram_kind.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = exact_copy(data, size);
  const auto prefix = read_prefix(input);
  const bool known = size >= PREFIX_BYTES && input[0] <= uint8_t(DatagramKind::ResendRequest);
  FUZZ_CHECK(prefix.has_value() == known);
  check_fixed_layout(
      input, read_prefix,
      [](const Prefix& p) {
        std::vector<uint8_t> out;
        write_prefix(out, p.kind, p.peer);
        return out;
      },
      [](std::vector<uint8_t>& d) { d.resize(PREFIX_BYTES); });
  return 0;
}
