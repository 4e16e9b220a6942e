/*
 * Tests the share sound datagram by reading and rewriting arbitrary bytes, then by writing two
 * chosen runs of bytes under a peer and a sequence and reading all four back.
 */
#include "common/src/datagram/share_sound_datagram.h"
#include "fuzz/datagram_fuzz.h"

#include <algorithm>

using namespace tarvi_common::datagram;

namespace {
// Takes both ends of each span, so runs of different length are unequal and neither is read past
// its end.
bool same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_fixed_layout(
      exact_copy(data, size), read_share_sound_datagram,
      [](const ShareSoundDatagram& d) {
        return *write_share_sound_datagram(d.peer, d.sequence, d.current, d.previous);
      },
      [](std::vector<uint8_t>&) {});

  FuzzedDataProvider fdp(data, size);
  const auto peer = fdp.ConsumeIntegral<uint16_t>();
  const auto sequence = fdp.ConsumeIntegral<uint16_t>();
  // At most 1,500 bytes, fewer when the input ends early; the rest, perhaps nothing, becomes
  // `previous`.
  const auto current = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 1500));
  const auto previous = fdp.ConsumeRemainingBytes<uint8_t>();
  const auto written = write_share_sound_datagram(peer, sequence, current, previous);
  const auto read = read_share_sound_datagram(*written);
  FUZZ_CHECK(read && read->peer == peer && read->sequence == sequence &&
             same(read->current, current) && same(read->previous, previous));
  return 0;
}
