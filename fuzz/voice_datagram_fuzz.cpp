/*
 * Tests the voice datagram by reading and rewriting arbitrary bytes, then by writing a packet with
 * chosen peer, sequence and flags and checking that each comes back.
 */
#include "common/src/datagram/voice_datagram.h"
#include "fuzz/datagram_fuzz.h"

using namespace tarvi_common::datagram;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = exact_copy(data, size);
  // The last function keeps only the two flag bits of byte 5: the flags are read into two
  // booleans, so other bits set there can't come back from a rewrite.
  check_fixed_layout(
      input, read_voice_datagram,
      [](const VoiceDatagram& v) {
        return *write_voice_datagram(v.packet, v.sequence, v.last_of_burst, v.held_back, v.peer);
      },
      [](std::vector<uint8_t>& d) { d[5] &= VOICE_LAST_OF_BURST | VOICE_HELD_BACK; });

  FuzzedDataProvider fdp(data, size);
  const auto peer = fdp.ConsumeIntegral<uint16_t>();
  const auto sequence = fdp.ConsumeIntegral<uint16_t>();
  const bool last = fdp.ConsumeBool(), held = fdp.ConsumeBool();
  const auto packet = fdp.ConsumeRemainingBytes<uint8_t>();
  const auto written = write_voice_datagram(packet, sequence, last, held, peer);
  const auto read = read_voice_datagram(*written);
  FUZZ_CHECK(read && read->peer == peer && read->sequence == sequence &&
             read->last_of_burst == last && read->held_back == held &&
             std::equal(read->packet.begin(), read->packet.end(), packet.begin(), packet.end()));
  return 0;
}
